/*
 * Changes the directory tree by checking a request against the active copy, editing a MetaBlock
 * copied from it and handing that to vol_commit. A request refused before the commit therefore
 * leaves the volume as it was. Codes from path_split and path_find_entry are returned unchanged.
 */
#include "volume/modify.h"

#include <algorithm>
#include <cstring>

#include "volume/path.h"
#include "volume/write.h"

namespace {

// Commits the active copy with one slot marked free; the rest of the slot stays.
int modify_free_slot(Volume* vol, int slot) {
  MetaBlock mb = vol->active;
  mb.entries[slot].type = ENTRY_FREE;
  return vol_commit(vol, &mb);
}

}  // namespace

int vol_remove(Volume* vol, const char* path) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, path, &slot);
  if (rc != VOL_OK) return rc;
  if (vol->active.entries[slot].type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  return modify_free_slot(vol, slot);
}

int vol_mkdir(Volume* vol, const char* path) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  uint16_t parent = ROOT_ID;
  uint8_t name[NAME_BYTES];
  const int rc = path_split(vol, path, &parent, name);
  if (rc != VOL_OK) return rc;
  // The lookup ignores the entry type, so a file of the same name also blocks the new directory.
  if (dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name)) >= 0) {
    return VOL_ERR_EXISTS;
  }
  int slot = 0;
  while (slot < ENTRY_SLOTS && vol->active.entries[slot].type != ENTRY_FREE) ++slot;
  if (slot == ENTRY_SLOTS) return VOL_ERR_NO_SPACE;
  MetaBlock mb = vol->active;
  DirEntry& e = mb.entries[slot];
  // A freed slot keeps its old fields, and meta_valid rejects a directory whose start or size is
  // not 0, so the whole slot is cleared first.
  e = DirEntry{};
  std::copy_n(name, NAME_BYTES, e.name.begin());
  e.type = ENTRY_DIR;
  e.parent = parent;
  return vol_commit(vol, &mb);
}

int vol_rmdir(Volume* vol, const char* path) {
  if (vol == nullptr || path == nullptr || std::strcmp(path, "/") == 0) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, path, &slot);
  if (rc != VOL_OK) return rc;
  if (vol->active.entries[slot].type != ENTRY_DIR) return VOL_ERR_NOT_DIR;
  // Slot 3 is directory id 4, because id 0 is the root. Freeing a directory that still has
  // children would break their parent chain, and meta_valid would refuse the copy.
  if (dir_has_entries(vol->active, static_cast<uint16_t>(slot + 1))) return VOL_ERR_NOT_EMPTY;
  return modify_free_slot(vol, slot);
}

int vol_remove_entry(Volume* vol, int slot) {
  if (vol == nullptr || slot < 0 || slot >= ENTRY_SLOTS) return VOL_ERR_INVALID;
  const DirEntry& e = vol->active.entries[slot];
  if (e.type == ENTRY_FREE) return VOL_ERR_NOT_FOUND;
  if (e.type == ENTRY_DIR && dir_has_entries(vol->active, static_cast<uint16_t>(slot + 1))) {
    return VOL_ERR_NOT_EMPTY;
  }
  return modify_free_slot(vol, slot);
}
