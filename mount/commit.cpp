#include <cerrno>
#include <cstring>

#include "backend/image.h"
#include "mount/fs.h"
#include "mount/log.h"
#include "mount/medium.h"
#include "mount/name.h"
#include "mount/removal.h"
#include "mount/room.h"
#include "mount/tree.h"

int mount_errno(int vol_result) {
  switch (vol_result) {
    case VOL_OK: return 0;
    case VOL_ERR_NOT_FOUND: return -ENOENT;
    case VOL_ERR_EXISTS: return -EEXIST;
    case VOL_ERR_NO_SPACE: return -ENOSPC;
    case VOL_ERR_INVALID: return -EINVAL;
    case VOL_ERR_IS_DIR: return -EISDIR;
    case VOL_ERR_NOT_DIR: return -ENOTDIR;
    case VOL_ERR_NOT_EMPTY: return -ENOTEMPTY;
    default: return -EIO;
  }
}

int mount_before_change(MountFs* fs) {
  // A file renamed over the image's path takes every later change: what
  // we would write to the one we hold open would vanish with it.
  if (fs->image != nullptr && image_names(&fs->backend, fs->image) == 0) {
    mount_logf("quivet-mount: %s was replaced; nothing was written\n", fs->image);
    return -EIO;
  }
  return mount_medium_ready(fs, MEDIUM_CHECKED);
}

int mount_after_change(MountFs* fs, int vol_result) {
  if (vol_result == VOL_ERR_IO) {
    // The head is unknown now: it is read again and taken as found, which
    // is no swap as long as only the standby copy differs.
    fs->in_doubt = true;
    mount_medium_exchanged(fs, false);
    mount_medium_ready(fs, MEDIUM_WRITABLE);
  } else {
    vol_head_note_commit(&fs->vol, &fs->head);
    mount_medium_exchanged(fs, true);
  }
  return mount_errno(vol_result);
}

int mount_commit(MountFs* fs, OpenFile* f) {
  // A file of another cartridge, open when the medium changed, has nothing
  // left to commit to; neither has one unlinked or replaced while open.
  if (f->foreign) return -EIO;
  if (f->detached) return 0;
  if (f->refused) return -ENOSPC;
  if (!f->dirty) return 0;
  int rc = mount_before_change(fs);
  if (rc != 0) return rc;
  char path[STORED_PATH_BYTES];
  if (!mount_stored_path(&fs->vol, f->parent, f->name, path)) return -EINVAL;
  rc = mount_put(fs, path, f->data.data(), f->data.size());
  if (rc == 0) f->dirty = false;
  return rc;
}

int mount_commit_or_log(MountFs* fs, OpenFile* f) {
  const int rc = mount_commit(fs, f);
  if (rc != 0) {
    mount_logf("quivet-mount: %s: not committed: %s\n", mount_shown_name(f->name).text,
               std::strerror(-rc));
  }
  return rc;
}

int mount_commit_all(MountFs* fs) {
  mount_settle_removal(fs);
  int status = 0;
  for (OpenFile* f : fs->files.list) {
    if (mount_commit_or_log(fs, f) != 0) status = -1;
  }
  return status;
}
