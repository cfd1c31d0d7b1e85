/*
 * Works on the volume's flat slot table, where a directory's children are the entries that name it
 * as parent, and turns stored names and paths into strings. Names stay raw until cart_child_shown
 * escapes them.
 */
#include "sync/cart_tree.h"

#include <cstring>

#include "sync/escape.h"

std::vector<int> cart_children(const MetaBlock& mb, uint16_t dir) {
  std::vector<int> out;
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = mb.entries[k];
    if (e.type != ENTRY_FREE && e.parent == dir) out.push_back(k);
  }
  return out;
}

std::string cart_name(const DirEntry& e) {
  const auto* p = reinterpret_cast<const char*>(e.name.data());
  return std::string(p, strnlen(p, NAME_BYTES - 1));
}

std::vector<std::string> cart_elements(const char* cart) {
  std::vector<std::string> out;
  if (cart == nullptr) return out;
  std::string el;
  for (const char* p = cart;; ++p) {
    // The closing zero ends an element as a slash does: "/a//b/" gives "a" and "b".
    if (*p == '/' || *p == '\0') {
      if (!el.empty()) out.push_back(el);
      el.clear();
      if (*p == '\0') break;
    } else {
      el += *p;
    }
  }
  return out;
}

std::string cart_child_shown(const std::string& dir_shown, const std::string& stored) {
  return (dir_shown == "/" ? "/" : dir_shown + "/") + sync_shown_name(stored);
}
