#include <algorithm>

#include "volume/path.h"
#include "volume/write.h"

namespace {

// Whether directory id dir is the directory of slot or lies below it.
bool rename_within(const MetaBlock& mb, int slot, uint16_t dir) {
  const auto moved = static_cast<uint16_t>(slot + 1);
  // The active copy is valid, so every chain reaches the root in at most 16 steps.
  for (int steps = 0; dir != ROOT_ID && steps <= ENTRY_SLOTS; ++steps) {
    if (dir == moved) return true;
    dir = mb.entries[dir - 1].parent;
  }
  return false;
}

// What an existing target may be replaced by: a file by a file, an empty
// directory by a directory. VOL_OK or the refusal.
int rename_replaceable(const MetaBlock& mb, int from, int to, unsigned flags) {
  if ((flags & VOL_RENAME_NOREPLACE) != 0) return VOL_ERR_EXISTS;
  const uint16_t moving = mb.entries[from].type;
  const uint16_t target = mb.entries[to].type;
  if (moving == ENTRY_FILE && target == ENTRY_DIR) return VOL_ERR_IS_DIR;
  if (moving == ENTRY_DIR && target != ENTRY_DIR) return VOL_ERR_NOT_DIR;
  if (target == ENTRY_DIR && dir_has_entries(mb, static_cast<uint16_t>(to + 1))) {
    return VOL_ERR_NOT_EMPTY;
  }
  return VOL_OK;
}

}  // namespace

int vol_rename(Volume* vol, const char* from, const char* to, unsigned flags) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, from, &slot);
  return rc != VOL_OK ? rc : vol_rename_entry(vol, slot, to, flags);
}

int vol_rename_entry(Volume* vol, int slot, const char* to, unsigned flags) {
  if (vol == nullptr || slot < 0 || slot >= ENTRY_SLOTS || (flags & ~VOL_RENAME_NOREPLACE) != 0) {
    return VOL_ERR_INVALID;
  }
  const MetaBlock& active = vol->active;
  if (active.entries[slot].type == ENTRY_FREE) return VOL_ERR_NOT_FOUND;

  uint16_t to_parent = ROOT_ID;
  uint8_t to_name[NAME_BYTES];
  int rc = path_split(vol, to, &to_parent, to_name);
  if (rc != VOL_OK) return rc;
  if (active.entries[slot].type == ENTRY_DIR && rename_within(active, slot, to_parent)) {
    return VOL_ERR_INVALID;
  }
  const int target = dir_lookup(active, to_parent, reinterpret_cast<const char*>(to_name));
  if (target == slot) return VOL_OK;  // the entry already has that name there
  if (target >= 0) {
    rc = rename_replaceable(active, slot, target, flags);
    if (rc != VOL_OK) return rc;
  }

  // Only the name and the parent change: the slot, and with it a
  // directory's id and every child's link to it, stays.
  MetaBlock mb = active;
  DirEntry& e = mb.entries[slot];
  std::copy_n(to_name, NAME_BYTES, e.name.begin());
  e.parent = to_parent;
  if (target >= 0) mb.entries[target].type = ENTRY_FREE;
  return vol_commit(vol, &mb);
}
