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

// Steps from directory *dir into its subdirectory shown as element.
int step_into(const MetaBlock& mb, uint16_t* dir, std::string_view element) {
  char name[NAME_BYTES];
  const int slot = mount_stored_name(element, name) ? dir_lookup(mb, *dir, name) : -1;
  if (slot < 0) return element.size() > LEAF_MAX ? -ENAMETOOLONG : -ENOENT;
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
  if (out->slot < 0 && leaf.size() > LEAF_MAX && !open_files_hidden_name(leaf)) {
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

bool mount_stored_path(const Volume* vol, uint16_t dir, const char* name,
                       char (&out)[STORED_PATH_BYTES]) {
  // Built from the leaf back to the root, at the end of the buffer.
  size_t at = STORED_PATH_BYTES - 1;
  out[at] = '\0';
  const auto prepend = [&](const char* element) {
    const size_t len = strnlen(element, NAME_SHOWN_MAX);
    if (std::memchr(element, '/', len) != nullptr || len + 1 > at) return false;
    at -= len;
    std::memcpy(out + at, element, len);
    out[--at] = '/';
    return true;
  };
  if (!prepend(name)) return false;
  // The active copy is valid, so the chain of parents reaches the root.
  for (int steps = 0; dir != ROOT_ID; ++steps) {
    if (steps == ENTRY_SLOTS) return false;
    const DirEntry& d = vol->active.entries[dir - 1];
    char element[NAME_BYTES] = {};
    std::memcpy(element, d.name.data(), NAME_SHOWN_MAX);
    if (!prepend(element)) return false;
    dir = d.parent;
  }
  std::memmove(out, out + at, STORED_PATH_BYTES - at);
  return true;
}

std::string_view mount_leaf_of(const char* path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == p.npos ? p : p.substr(slash + 1);
}
