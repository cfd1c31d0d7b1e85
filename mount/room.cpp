#include "mount/room.h"

#include "mount/fs.h"
#include "volume/path.h"
#include "volume/write.h"

namespace {

// Whether the file at path has a slot: its own, or a free one.
bool room_has_slot(const Volume* vol, const char* path) {
  int slot = -1;
  if (path_find_entry(vol, path, &slot) == VOL_OK) return true;
  uint32_t files = 0;
  uint32_t dirs = 0;
  vol_stats(vol, nullptr, &files, &dirs);
  return files + dirs < static_cast<uint32_t>(ENTRY_SLOTS);
}

}  // namespace

size_t mount_room(const MountFs* fs) {
  return static_cast<size_t>(vol_longest_unused_run(&fs->vol)) * BLOCK_SIZE;
}

int mount_put(MountFs* fs, const char* path, const uint8_t* data, size_t size) {
  const int rc = vol_put(&fs->vol, path, data, size);
  if (rc != VOL_ERR_NO_SPACE || fs->vol.standby_valid == 0 || size > mount_room(fs) ||
      !room_has_slot(&fs->vol, path)) {
    return mount_after_change(fs, rc);
  }
  // The active copy's tree once more, unchanged: the standby copy then holds
  // no file that the active one lacks.
  MetaBlock same = fs->vol.active;
  const int released = mount_after_change(fs, vol_commit(&fs->vol, &same));
  if (released != 0) return released;
  return mount_after_change(fs, vol_put(&fs->vol, path, data, size));
}
