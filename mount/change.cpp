#include "mount/change.h"

#include "mount/errno.h"
#include "mount/medium.h"
#include "volume/write.h"

namespace {

int change_done(MountFs* fs, const MetaBlock& before, int rc) {
  if (rc == VOL_ERR_IO) mount_medium_after_failure(fs);
  mount_inodes_follow(&fs->inodes, before, fs->held.vol.active);
  return mount_errno(rc);
}

}  // namespace

int mount_change_put(MountFs* fs, const char* path, const uint8_t* data, size_t size) {
  const MetaBlock before = fs->held.vol.active;
  return change_done(fs, before, vol_held_put(&fs->held, path, data, size));
}

int mount_change_rename(MountFs* fs, int slot, const char* to, unsigned flags) {
  const MetaBlock before = fs->held.vol.active;
  return change_done(fs, before, vol_held_rename(&fs->held, slot, to, flags));
}

int mount_change_mkdir(MountFs* fs, const char* path) {
  const MetaBlock before = fs->held.vol.active;
  return change_done(fs, before, vol_held_mkdir(&fs->held, path));
}

int mount_change_remove(MountFs* fs, int slot) {
  const MetaBlock before = fs->held.vol.active;
  return change_done(fs, before, vol_held_remove(&fs->held, slot));
}

bool mount_change_fits(const MountFs* fs, const char* path, size_t size) {
  return vol_put_balanced_fits(&fs->held.vol, path, size);
}
