#include "mount/tree.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "mount/files.h"
#include "mount/name.h"

namespace {

// The next element of a path from *rest on, and *rest moved past it.
std::string_view next_element(std::string_view* rest) {
  while (!rest->empty() && rest->front() == '/') rest->remove_prefix(1);
  const size_t end = rest->find('/');
  const std::string_view element = rest->substr(0, end);
  rest->remove_prefix(element.size());
  return element;
}

bool only_slashes(std::string_view rest) { return rest.find_first_not_of('/') == rest.npos; }

// Whether an element that names no entry is longer than any name the
// folder makes: over 12 bytes stored, or, when it is the shown form of no
// stored name, over 12 characters.
bool too_long(std::string_view element, bool named, const char (&name)[NAME_BYTES]) {
  return (named ? strnlen(name, NAME_BYTES) : element.size()) > LEAF_MAX;
}

// Steps from directory *dir into its subdirectory shown as element.
int step_into(const MetaBlock& mb, uint16_t* dir, std::string_view element) {
  char name[NAME_BYTES] = {};
  const bool named = mount_stored_name(element, name);
  const int slot = named ? dir_lookup(mb, *dir, name) : -1;
  if (slot < 0) return too_long(element, named, name) ? -ENAMETOOLONG : -ENOENT;
  if (mb.entries[slot].type != ENTRY_DIR) return -ENOTDIR;
  *dir = static_cast<uint16_t>(slot + 1);
  return 0;
}

}  // namespace

int mount_find_dir(const Volume* vol, const char* path, uint16_t* out_dir) {
  std::string_view rest(path);
  uint16_t dir = ROOT_ID;
  while (!only_slashes(rest)) {
    const int rc = step_into(vol->active, &dir, next_element(&rest));
    if (rc != 0) return rc;
  }
  *out_dir = dir;
  return 0;
}

int mount_find(const Volume* vol, const char* path, Place* out) {
  std::string_view rest(path);
  if (only_slashes(rest)) return -EINVAL;
  uint16_t dir = ROOT_ID;
  std::string_view leaf = next_element(&rest);
  while (!only_slashes(rest)) {
    const int rc = step_into(vol->active, &dir, leaf);
    if (rc != 0) return rc;
    leaf = next_element(&rest);
  }
  *out = Place{};
  out->parent = dir;
  out->named = mount_stored_name(leaf, out->name);
  out->slot = out->named ? dir_lookup(vol->active, dir, out->name) : -1;
  // A name no entry could have: too long, unless the medium holds it (a
  // name written elsewhere) or FUSE hides an open file under it.
  if (out->slot < 0 && too_long(leaf, out->named, out->name) && !open_files_hidden_name(leaf)) {
    return -ENAMETOOLONG;
  }
  return 0;
}

uint32_t mount_subdirs(const MetaBlock& mb, uint16_t dir) {
  uint32_t n = 0;
  for (const DirEntry& e : mb.entries) {
    if (e.type == ENTRY_DIR && e.parent == dir) ++n;
  }
  return n;
}

ShownPath mount_shown_path(const MetaBlock& mb, uint16_t dir, const char* name) {
  // The names from the leaf up to the root, then written the other way.
  const char* names[ENTRY_SLOTS + 1];
  char dirs[ENTRY_SLOTS][NAME_BYTES] = {};
  int n = 0;
  names[n++] = name;
  for (; dir != ROOT_ID && dir <= ENTRY_SLOTS && n <= ENTRY_SLOTS; ++n) {
    const DirEntry& d = mb.entries[dir - 1];
    if (d.type != ENTRY_DIR) break;
    std::memcpy(dirs[n - 1], d.name.data(), NAME_SHOWN_MAX);
    names[n] = dirs[n - 1];
    dir = d.parent;
  }
  ShownPath out{};
  size_t at = 0;
  while (n-- > 0) {
    const ShownName shown = mount_shown_name(names[n]);
    const size_t len = std::strlen(shown.text);
    std::memcpy(out.text + at, shown.text, len);
    at += len;
    if (n > 0) out.text[at++] = '/';
  }
  out.text[at] = '\0';
  return out;
}

std::string_view mount_leaf_of(const char* path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == p.npos ? p : p.substr(slash + 1);
}
