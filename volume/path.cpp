/*
 * Walks a path down the active metadata copy from the root, one directory per element. strtok_r
 * cuts up a private copy, so repeated and trailing slashes do not count, and "." and ".." are
 * looked up like other names. path_split stops before the last element, which need not exist, and
 * path_find_entry then looks that one up.
 */
#include "volume/path.h"

#include <cstring>
#include <string_view>

namespace {

// Skips the leading slashes and copies the rest into work; false when the
// rest is empty or does not fit (PATH_WORK_BYTES or longer).
bool path_to_work(const char* path, char (&work)[PATH_WORK_BYTES]) {
  while (*path == '/') ++path;
  // The scan is bounded: 255 bytes fit with their terminator, 256 or more are refused.
  const size_t len = strnlen(path, PATH_WORK_BYTES);
  if (len == 0 || len >= PATH_WORK_BYTES) return false;
  std::memcpy(work, path, len + 1);
  return true;
}

// Steps from directory *dir into its subdirectory named element.
int path_step(const Volume* vol, uint16_t* dir, const char* element) {
  const int slot = dir_lookup(vol->active, *dir, element);
  if (slot < 0) return VOL_ERR_NOT_FOUND;
  if (vol->active.entries[slot].type != ENTRY_DIR) return VOL_ERR_NOT_DIR;
  *dir = static_cast<uint16_t>(slot + 1);
  return VOL_OK;
}

}  // namespace

void entry_to_info(const DirEntry& e, int slot, EntryInfo* out) {
  *out = EntryInfo{};
  std::memcpy(out->name, e.name.data(), NAME_BYTES - 1);
  out->start = e.start;
  out->size = e.size;
  out->checksum = e.checksum;
  out->type = e.type;
  out->parent = e.parent;
  out->id = static_cast<uint16_t>(slot + 1);
}

int path_resolve_dir(const Volume* vol, const char* path, uint16_t* out_dir) {
  if (vol == nullptr || path == nullptr || out_dir == nullptr) return VOL_ERR_INVALID;
  // Just these two spellings mean the root; "//" has nothing left after its slashes and is
  // invalid.
  if (path[0] == '\0' || std::strcmp(path, "/") == 0) {
    *out_dir = ROOT_ID;
    return VOL_OK;
  }
  char work[PATH_WORK_BYTES];
  if (!path_to_work(path, work)) return VOL_ERR_INVALID;
  uint16_t dir = ROOT_ID;
  char* save = nullptr;
  for (char* el = strtok_r(work, "/", &save); el != nullptr; el = strtok_r(nullptr, "/", &save)) {
    const int rc = path_step(vol, &dir, el);
    if (rc != VOL_OK) return rc;
  }
  *out_dir = dir;
  return VOL_OK;
}

int path_split(const Volume* vol, const char* path, uint16_t* out_parent,
               uint8_t out_name[NAME_BYTES]) {
  if (vol == nullptr || path == nullptr || out_parent == nullptr || out_name == nullptr) {
    return VOL_ERR_INVALID;
  }
  char work[PATH_WORK_BYTES];
  if (!path_to_work(path, work)) return VOL_ERR_INVALID;
  uint16_t dir = ROOT_ID;
  char* save = nullptr;
  char* leaf = strtok_r(work, "/", &save);
  // The leaf trails one element behind: for "/a/b/c", a and b are stepped into and c remains.
  for (char* next = strtok_r(nullptr, "/", &save); next != nullptr;
       next = strtok_r(nullptr, "/", &save)) {
    const int rc = path_step(vol, &dir, leaf);
    if (rc != VOL_OK) return rc;
    leaf = next;
  }
  const size_t len = std::strlen(leaf);
  // Directories on the way are merely looked up, but the leaf must meet the rule for written
  // names, so an entry stored with a 13-byte name cannot be reached here. The limit also keeps the
  // copy below within the field.
  if (!vol_leaf_valid(std::string_view(leaf, len))) return VOL_ERR_INVALID;
  *out_parent = dir;
  std::memset(out_name, 0, NAME_BYTES);
  std::memcpy(out_name, leaf, len);
  return VOL_OK;
}

int path_find_entry(const Volume* vol, const char* path, int* out_slot) {
  uint16_t parent = ROOT_ID;
  uint8_t name[NAME_BYTES];
  const int rc = path_split(vol, path, &parent, name);
  if (rc != VOL_OK) return rc;
  *out_slot = dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name));
  return *out_slot < 0 ? VOL_ERR_NOT_FOUND : VOL_OK;
}
