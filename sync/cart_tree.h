// The cartridge's tree as quivet-sync walks it: the live entries of one
// directory, and CART_DIR's elements.
#pragma once

#include <string>
#include <vector>

#include "volume/layout.h"

/// Slots of the live entries of directory dir, in slot order.
std::vector<int> cart_children(const MetaBlock& mb, uint16_t dir);
/// A slot's stored name (up to its first zero byte, at most 13 bytes).
std::string cart_name(const DirEntry& e);
/// CART_DIR's elements: split at "/", runs of slashes and the ends ignored;
/// "." and ".." are names like any other. Null or "/" gives none.
std::vector<std::string> cart_elements(const char* cart);
/// The cartridge path of a directory's child as the lines show it.
std::string cart_child_shown(const std::string& dir_shown, const std::string& stored);
