/*
 * Fills a caller's array with listing records: a path that resolves to a directory gives its live
 * children in slot order, and any other path is looked up as a single entry.
 */
#include "volume/path.h"
#include "volume/read.h"

int vol_list(const Volume* vol, const char* path, EntryInfo* out, size_t capacity,
             size_t* out_count) {
  if (out == nullptr || out_count == nullptr || vol == nullptr) return VOL_ERR_INVALID;
  if (path == nullptr) path = "/";

  uint16_t dir = ROOT_ID;
  if (path_resolve_dir(vol, path, &dir) == VOL_OK) {
    size_t count = 0;
    for (int k = 0; k < ENTRY_SLOTS; ++k) {
      const DirEntry& e = vol->active.entries[k];
      if (e.type == ENTRY_FREE || e.parent != dir) continue;
      // The test runs only when one more match turns up, so exactly capacity entries still
      // succeed. On failure out_count stays unwritten, though records may already be in the array.
      if (count == capacity) return VOL_ERR_NO_SPACE;
      entry_to_info(e, k, &out[count++]);
    }
    *out_count = count;
    return VOL_OK;
  }

  uint16_t parent = ROOT_ID;
  uint8_t name[NAME_BYTES];
  if (path_split(vol, path, &parent, name) != VOL_OK) return VOL_ERR_NOT_FOUND;
  const int slot = dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name));
  if (slot < 0) return VOL_ERR_NOT_FOUND;
  if (capacity == 0) return VOL_ERR_NO_SPACE;
  entry_to_info(vol->active.entries[slot], slot, &out[0]);
  *out_count = 1;
  return VOL_OK;
}
