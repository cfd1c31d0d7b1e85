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

bool mount_fits(const MountFs* fs, size_t size) {
  return size <= FILE_MAX &&
         extent_blocks(static_cast<uint32_t>(size)) <= vol_longest_unused_run(&fs->vol);
}

int mount_put(MountFs* fs, const char* path, const uint8_t* data, size_t size) {
  const int rc = vol_put(&fs->vol, path, data, size);
  if (rc != VOL_ERR_NO_SPACE || fs->vol.standby_valid == 0 || !mount_fits(fs, size) ||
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
