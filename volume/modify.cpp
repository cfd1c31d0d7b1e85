/*
 * Removes entries and makes directories, each as a change set that is begun, given one operation
 * and committed only if that succeeded. Where a path is given, it is resolved on the active copy
 * first; vol_remove and vol_rmdir also check the entry's type, while vol_remove_entry takes a slot
 * of either type.
 */
#include "volume/modify.h"

#include <cstring>

#include "volume/change_path.h"
#include "volume/path.h"

int change_mkdir_path(VolChange* c, const char* path) {
  uint16_t parent = ROOT_ID;
  VolName name{};
  int rc = path_split(c->vol, path, &parent, name.bytes.data());
  if (rc != VOL_OK) return rc;
  rc = vol_change_mkdir(c, parent, name);
  return rc != VOL_OK ? rc : vol_change_commit(c);
}

int change_remove_slot(VolChange* c, int slot) {
  const int rc = vol_change_remove(c, slot);
  return rc != VOL_OK ? rc : vol_change_commit(c);
}

int vol_remove(Volume* vol, const char* path) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, path, &slot);
  // The slot is an index only after VOL_OK; a missing name leaves it at -1.
  if (rc != VOL_OK) return rc;
  if (vol->active.entries[slot].type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_remove_slot(&c, slot);
}

int vol_mkdir(Volume* vol, const char* path) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_mkdir_path(&c, path);
}

int vol_rmdir(Volume* vol, const char* path) {
  // The root has no slot to remove. "//" passes this test but is refused by path_split.
  if (vol == nullptr || path == nullptr || std::strcmp(path, "/") == 0) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, path, &slot);
  if (rc != VOL_OK) return rc;
  if (vol->active.entries[slot].type != ENTRY_DIR) return VOL_ERR_NOT_DIR;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_remove_slot(&c, slot);
}

int vol_remove_entry(Volume* vol, int slot) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_remove_slot(&c, slot);
}
