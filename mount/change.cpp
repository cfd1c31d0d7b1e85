#include "mount/change.h"

#include <cerrno>

#include "mount/errno.h"
#include "mount/medium.h"
#include "volume/write.h"

namespace {

// Runs one change of the held volume; then the inode numbers follow it,
// and an I/O error has the medium read again.
template <typename Change>
int change_run(MountFs* fs, Change change) {
  // Only over a volume the medium was found to hold: after a failure that
  // reading it again could not mend, nothing more is written.
  if (!fs->mounted || fs->held.in_doubt) return -EIO;
  const MetaBlock before = fs->held.vol.active;
  const int rc = change(&fs->held);
  if (rc == VOL_ERR_IO) mount_medium_after_failure(fs);
  mount_inodes_follow(&fs->inodes, before, fs->held.vol.active);
  return mount_errno(rc);
}

}  // namespace

int mount_change_put(MountFs* fs, const char* path, const uint8_t* data, size_t size) {
  return change_run(fs, [&](VolHeld* h) { return vol_held_put(h, path, data, size); });
}

int mount_change_rename(MountFs* fs, int slot, const char* to, unsigned flags) {
  return change_run(fs, [&](VolHeld* h) { return vol_held_rename(h, slot, to, flags); });
}

int mount_change_mkdir(MountFs* fs, const char* path) {
  return change_run(fs, [&](VolHeld* h) { return vol_held_mkdir(h, path); });
}

int mount_change_remove(MountFs* fs, int slot) {
  return change_run(fs, [&](VolHeld* h) { return vol_held_remove(h, slot); });
}

bool mount_change_fits(const MountFs* fs, const char* path, size_t size) {
  return vol_put_balanced_fits(&fs->held.vol, path, size);
}
