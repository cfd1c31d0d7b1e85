#include "mount/commit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mount/change.h"
#include "mount/log.h"
#include "mount/medium.h"
#include "mount/name.h"
#include "mount/notify.h"
#include "mount/shown_path.h"
#include "mount/tree.h"

int mount_commit(MountFs* fs, OpenFile* f) {
  // A file of another medium, open when the medium changed, has nothing
  // left to commit to; neither has one unlinked or replaced while open.
  if (f->foreign) return -EIO;
  if (f->detached) return 0;
  if (f->refused) return -ENOSPC;
  if (!f->dirty) return 0;
  if (fs->read_only) return -EROFS;
  int rc = mount_medium_ready(fs, MEDIUM_CHECKED);
  if (rc != 0) return rc;
  // The check may have found the medium changed and let f go.
  if (f->foreign) return -EIO;
  char path[STORED_PATH_BYTES];
  if (!mount_stored_path(&fs->held.vol, f->parent, f->name, path)) return -EINVAL;
  const bool is_new = dir_lookup(fs->held.vol.active, f->parent, f->name) < 0;
  rc = mount_change_put(fs, path, f->data.data(), f->data.size());
  if (rc != 0) return rc;
  f->dirty = false;
  f->heard = CommitHeard{};
  // A new file keeps the number it has had since its creation.
  const int slot = dir_lookup(fs->held.vol.active, f->parent, f->name);
  if (is_new && slot >= 0) fs->inodes.slot[slot] = f->ino;
  return 0;
}

void mount_file_path(const MountFs* fs, const OpenFile* f, char (&out)[STORED_PATH_BYTES]) {
  if (!mount_stored_path(&fs->held.vol, f->parent, f->name, out)) {
    std::snprintf(out, sizeof out, "%s", mount_shown_name(f->name).text);
    return;
  }
  // As the user sees it in the folder: without the volume's leading slash.
  std::memmove(out, out + 1, std::strlen(out));
}

int mount_commit_or_log(MountFs* fs, OpenFile* f) {
  const int rc = mount_commit(fs, f);
  if (rc == 0) return 0;
  mount_logf("quivet-mount: %s: not committed: %s\n", mount_file_shown_path(fs, f).text,
             std::strerror(-rc));
  // No program may have heard of this failure: the desktop is told, but of
  // a version refused at a write or a failure an fsync answered, which
  // their callers heard, and of a file from a medium that has left, whose
  // change is told already.
  if (!f->foreign && !f->refused && !f->heard.by_fsync) {
    char path[STORED_PATH_BYTES];
    mount_file_path(fs, f, path);
    if (rc == -ENOSPC) {
      mount_notice_no_room(fs->folder, path);
    } else {
      mount_notice_not_stored(fs->folder, path, std::strerror(-rc));
    }
  }
  return rc;
}

int mount_commit_all(MountFs* fs) {
  int status = 0;
  for (OpenFile* f : fs->files.list) {
    const bool pending = f->dirty && !f->detached;
    if (mount_commit_or_log(fs, f) != 0) {
      status = -1;
    } else if (pending) {
      mount_logf("quivet-mount: %s: committed at unmount\n", mount_file_shown_path(fs, f).text);
    }
  }
  return status;
}
