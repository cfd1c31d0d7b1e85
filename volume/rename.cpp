/*
 * A rename by path first finds the slot, then takes the same route as one by slot: a fresh change
 * set, the new parent and name staged, and a commit only if staging succeeded.
 */
#include "volume/change_path.h"
#include "volume/path.h"
#include "volume/write.h"

int change_rename_path(VolChange* c, int slot, const char* to, unsigned flags) {
  // The range test must come before slot indexes entries below; flags of 3 leave 2 after the mask
  // and are refused.
  if (slot < 0 || slot >= ENTRY_SLOTS || (flags & ~VOL_RENAME_NOREPLACE) != 0) {
    return VOL_ERR_INVALID;
  }
  if (c->next.entries[slot].type == ENTRY_FREE) return VOL_ERR_NOT_FOUND;
  uint16_t parent = ROOT_ID;
  VolName name{};
  int rc = path_split(c->vol, to, &parent, name.bytes.data());
  if (rc != VOL_OK) return rc;
  rc = vol_change_rename(c, slot, parent, name, flags);
  return rc != VOL_OK ? rc : vol_change_commit(c);
}

int vol_rename(Volume* vol, const char* from, const char* to, unsigned flags) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, from, &slot);
  return rc != VOL_OK ? rc : vol_rename_entry(vol, slot, to, flags);
}

int vol_rename_entry(Volume* vol, int slot, const char* to, unsigned flags) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_rename_path(&c, slot, to, flags);
}
