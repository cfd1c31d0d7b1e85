/*
 * A write by path is resolved to a parent id and a name, staged in a change set, then committed;
 * vol_put opens a fresh set for this, while change_put_path works on its caller's.
 */
#include "volume/change_path.h"
#include "volume/path.h"
#include "volume/write.h"

int extent_overlaps(const MetaBlock& mb, uint16_t first, uint16_t end) {
  for (const DirEntry& e : mb.entries) {
    // Only a file's start and size are read as blocks; other entries never count as an overlap.
    if (e.type != ENTRY_FILE) continue;
    if (extents_overlap(first, end, e.start, e.start + extent_blocks(e.size))) return 1;
  }
  return 0;
}

uint32_t vol_put_traffic(size_t size) {
  // The zero-padded extent written and read back, then the commit.
  const uint32_t extent = extent_blocks(static_cast<uint32_t>(size)) * BLOCK_SIZE;
  return 2 * extent + vol_commit_traffic();
}

int change_put_path(VolChange* c, const char* path, const uint8_t* data, size_t size,
                    VolPlace place) {
  // Null data is accepted only with size 0, and a bad size is refused before the path is looked
  // up.
  if ((data == nullptr && size != 0) || size > FILE_MAX) return VOL_ERR_INVALID;
  uint16_t parent = ROOT_ID;
  VolName name{};
  int rc = path_split(c->vol, path, &parent, name.bytes.data());
  if (rc != VOL_OK) return rc;
  rc = vol_change_put(c, parent, name, data, size, place);
  return rc != VOL_OK ? rc : vol_change_commit(c);
}

int vol_put(Volume* vol, const char* path, const uint8_t* data, size_t size) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_put_path(&c, path, data, size, VOL_PLACE_FIRST_FIT);
}
