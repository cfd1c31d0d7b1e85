// Trees as quivet-sync's tests hold them: a folder's and a cartridge's, in
// one form, so that a push or a pull is checked by comparing two trees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

/// One entry: a directory, or a file with its bytes; anything else a local
/// folder holds (a link, a FIFO) is "other".
struct TreeEntry {
  enum Kind { FILE, DIR, OTHER } kind = FILE;
  std::vector<uint8_t> bytes;
  bool operator==(const TreeEntry&) const = default;
};
/// Paths relative to the top, "docs/a.txt", in byte order.
using Tree = std::map<std::string, TreeEntry>;

TreeEntry tree_dir();
TreeEntry tree_file(const std::string& text);
TreeEntry tree_file(std::vector<uint8_t> bytes);
/// Seeded bytes of size.
std::vector<uint8_t> tree_bytes(size_t size, uint32_t seed);
/// A small tree of every kind of entry the tests move: files at the top
/// and two levels down, an empty file, an empty directory.
Tree tree_sample();

/// The tree below the directory top ("/" or "/a/b") of the medium, read
/// through the volume's own operations; a file that does not read whole and
/// intact has kind OTHER. *ok is false when the medium does not mount or
/// top is no directory.
Tree cart_tree(const std::vector<uint8_t>& medium, const std::string& top = "/",
               bool* ok = nullptr);
/// The tree below the folder dir (links not followed, nor listed as more
/// than OTHER).
Tree local_tree(const std::string& dir);
/// Makes the tree below the folder dir, which exists.
void write_local(const std::string& dir, const Tree& t);
/// A formatted medium of kib KiB holding t, made by quivet's own file
/// operations (a mkdir or put each).
std::vector<uint8_t> medium_with(const Tree& t, uint32_t kib = 16);
/// One line per entry, for a failure message.
std::string tree_describe(const Tree& t);
