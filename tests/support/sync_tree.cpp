/*
 * Turns a volume image or a local folder into the same flat form, a Tree from relative paths to
 * entries, so that the two can be compared directly. The two walks build their keys alike, joined
 * by "/" and without a leading one. In the other direction, write_local and medium_with create a
 * Tree's entries in a folder or on a freshly formatted medium.
 */
#include "tests/support/sync_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/read.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

// Scans the whole entry table once per folder and picks the entries whose parent is dir. A
// folder's id is its slot number plus 1: the children of the folder in slot 4 carry parent 5.
void cart_walk(const Volume& vol, uint16_t dir, const std::string& rel, Tree* out) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = vol.active.entries[k];
    if (e.type == ENTRY_FREE || e.parent != dir) continue;
    const auto* n = reinterpret_cast<const char*>(e.name.data());
    // A name that fills all 13 bytes may have no terminating NUL, hence the bounded length.
    const std::string path = (rel.empty() ? "" : rel + "/") + std::string(n, strnlen(n, 13));
    TreeEntry t;
    if (e.type == ENTRY_DIR) {
      t.kind = TreeEntry::DIR;
      (*out)[path] = t;
      cart_walk(vol, static_cast<uint16_t>(k + 1), path, out);
      continue;
    }
    // A file that cannot be read stays in the tree as OTHER, so it cannot pass for a regular file.
    if (vol_read_entry(&vol, k, &t.bytes) != VOL_OK) t.kind = TreeEntry::OTHER;
    (*out)[path] = t;
  }
}

// A folder that cannot be opened adds nothing, and so looks like an empty one.
void local_walk(const std::string& dir, const std::string& rel, Tree* out) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  for (const dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  // The names are collected first so that the folder is closed before the recursion, which keeps
  // one descriptor open at a time instead of one per level.
  closedir(d);
  for (const std::string& n : names) {
    const std::string full = dir + "/" + n;
    const std::string path = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
    TreeEntry t;
    // lstat does not follow links: a symbolic link becomes OTHER, and a link to a parent folder
    // cannot make the walk loop.
    if (lstat(full.c_str(), &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
      t.kind = TreeEntry::OTHER;
    } else if (S_ISDIR(st.st_mode)) {
      t.kind = TreeEntry::DIR;
    } else {
      t.bytes = read_bytes(full);
    }
    (*out)[path] = t;
    if (t.kind == TreeEntry::DIR) local_walk(full, path, out);
  }
}

}  // namespace

TreeEntry tree_dir() { return TreeEntry{TreeEntry::DIR, {}}; }
TreeEntry tree_file(const std::string& text) {
  return TreeEntry{TreeEntry::FILE, std::vector<uint8_t>(text.begin(), text.end())};
}
TreeEntry tree_file(std::vector<uint8_t> bytes) { return TreeEntry{TreeEntry::FILE, std::move(bytes)}; }

// Repeatable filler: the same seed gives the same bytes, and a shorter size gives a prefix of a
// longer one. With seed 0, x starts at 7, steps to 3429651764, and bits 16 to 23 make the first
// byte 108.
std::vector<uint8_t> tree_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 7;
  for (uint8_t& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

Tree cart_tree(const std::vector<uint8_t>& medium, const std::string& top, bool* ok) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  Volume vol;
  Tree out;
  uint16_t id = ROOT_ID;
  const bool mounted = vol_mount(&vol, &b) == VOL_OK;
  const bool found = mounted && path_resolve_dir(&vol, top.c_str(), &id) == VOL_OK;
  if (found) cart_walk(vol, id, "", &out);
  // Tells an empty folder from a medium that does not mount or has no folder top; the tree is
  // empty in all three cases.
  if (ok != nullptr) *ok = found;
  return out;
}

Tree local_tree(const std::string& dir) {
  Tree out;
  local_walk(dir, "", &out);
  return out;
}

// The folder dir must exist already, and t must yield a folder before its contents, as "docs"
// before "docs/big.bin".
void write_local(const std::string& dir, const Tree& t) {
  for (const auto& [path, e] : t) {
    const std::string full = dir + "/" + path;
    if (e.kind == TreeEntry::DIR) {
      mkdir(full.c_str(), 0777);
    } else {
      write_bytes(full, e.bytes);
    }
  }
}

std::vector<uint8_t> medium_with(const Tree& t, uint32_t kib) {
  MemMedium m(static_cast<size_t>(kib) * 1024);
  Backend b = mem_backend(&m);
  if (vol_format(&b, kib) != VOL_OK) return {};
  for (const auto& [path, e] : t) {
    // Mounted anew for each entry, so every change starts from what the one before left on the
    // medium. Any failure gives an empty vector instead of a partly filled image.
    Volume vol;
    if (vol_mount(&vol, &b) != VOL_OK) return {};
    const std::string p = "/" + path;
    const int rc = e.kind == TreeEntry::DIR ? vol_mkdir(&vol, p.c_str())
                                            : vol_put(&vol, p.c_str(), e.bytes.data(), e.bytes.size());
    if (rc != VOL_OK) return {};
  }
  return m.bytes;
}

// Each entry starts with a line break, so the text can follow a failure message; an empty tree
// gives an empty string.
std::string tree_describe(const Tree& t) {
  std::ostringstream o;
  for (const auto& [path, e] : t) {
    o << "\n  " << path;
    if (e.kind == TreeEntry::DIR) o << "/";
    if (e.kind == TreeEntry::FILE) o << " (" << e.bytes.size() << " bytes)";
    if (e.kind == TreeEntry::OTHER) o << " (other)";
  }
  return o.str();
}

Tree tree_sample() {
  // Covers nested folders, an empty folder, a file of no bytes and binary files of 257 and 3000
  // bytes.
  return {{"a.txt", tree_file("hello")},
          {"docs", tree_dir()},
          {"docs/big.bin", tree_file(tree_bytes(3000, 1))},
          {"docs/deep", tree_dir()},
          {"docs/deep/x", tree_file(tree_bytes(257, 2))},
          {"empty", tree_dir()},
          {"zero", tree_file("")}};
}
