// Stored entry names as the folder shows them, and back.
//
// A stored name shows as a terminal would print it (bytes outside
// 0x20..0x7E and the backslash as \xNN), and on top of that a "/" as \x2f
// and the names "." and ".." as \x2e and \x2e\x2e, so that every stored
// name is a valid file name. The shown name finds the stored one again.
#pragma once

#include <string_view>

#include "volume/layout.h"
#include "volume/name_print.h"

/// A shown name; every stored byte takes at most four characters.
struct ShownName {
  char text[NAME_SHOWN_MAX * 4 + 1];
};

/// The shown form of a stored name (up to its first zero byte, at most 13 bytes).
ShownName mount_shown_name(const char* stored);
/// The stored name (zero-padded) that shows as shown; false when shown is
/// the shown form of no name.
bool mount_stored_name(std::string_view shown, char (&out)[NAME_BYTES]);
/// Whether a new entry may take the name a user gave, shown as shown: in
/// its stored form, with the shown escapes undone, the volume's rule for
/// names it writes, and never "." or "..". 0, -ENAMETOOLONG (over 12 bytes;
/// over 12 characters for the shown form of no name) or -EINVAL.
int mount_new_name_check(std::string_view shown);
