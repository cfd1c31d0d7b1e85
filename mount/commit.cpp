#include "mount/commit.h"

#include <cerrno>
#include <cstring>

#include "mount/change.h"
#include "mount/log.h"
#include "mount/name.h"
#include "mount/notify.h"
#include "mount/tree.h"

int mount_commit_bytes(MountFs* fs, uint16_t parent, const char* name,
                       const std::vector<uint8_t>& data) {
  if (fs->read_only) return -EROFS;
  MountChange c;
  mount_change_begin(fs, &c);
  mount_change_put(&c, parent, name, data);
  return mount_change_end(fs, &c);
}

void mount_commit_done(MountFs* fs, OpenFile* f) {
  open_file_committed(f);
  // The entry has the file's number: a new file keeps the one it has had
  // since its creation.
  const int slot = dir_lookup(fs->held.vol.active, f->parent, f->name);
  if (slot >= 0) fs->inodes.slot[slot] = f->ino;
}

ShownPath mount_file_shown_path(const MountFs* fs, const OpenFile* f) {
  return mount_shown_path(fs->held.vol.active, f->foreign ? ROOT_ID : f->parent, f->name);
}

int mount_commit(MountFs* fs, OpenFile* f, int checked) {
  switch (open_file_commit_state(f)) {
    case COMMIT_NOTHING:
      return 0;
    case COMMIT_FOREIGN:
      return -EIO;
    case COMMIT_REFUSED:
      return -ENOSPC;
    case COMMIT_DUE:
      break;
  }
  if (checked != 0) return checked;
  const int rc = mount_commit_bytes(fs, f->parent, f->name, f->data);
  if (rc != 0) return rc;
  mount_commit_done(fs, f);
  return 0;
}

int mount_commit_or_log(MountFs* fs, OpenFile* f, int checked) {
  const int rc = mount_commit(fs, f, checked);
  if (rc == 0) return 0;
  const ShownPath path = mount_file_shown_path(fs, f);
  mount_logf("quivet-mount: %s: not committed: %s\n", path.text, std::strerror(-rc));
  // No program may have heard of this failure: the desktop is told, but of
  // a version refused at a write or a failure an fsync answered, which
  // their callers heard, and of a file from a medium that has left, whose
  // change is told already.
  if (!f->foreign && !f->refused && !f->heard.by_fsync) {
    if (rc == -ENOSPC) {
      mount_notice_no_room(fs->folder, path.text);
    } else {
      mount_notice_not_stored(fs->folder, path.text, std::strerror(-rc));
    }
  }
  return rc;
}

int mount_commit_all(MountFs* fs, int checked) {
  int status = 0;
  for (OpenFile* f : fs->files.list) {
    const OpenFileCommit state = open_file_commit_state(f);
    if (mount_commit_or_log(fs, f, checked) != 0) {
      // A version refused for room was never to be stored, and its program
      // heard so at its write: no failure of the end. Whether its last
      // release comes before the end is FUSE's race, not the user's.
      if (state != COMMIT_REFUSED) status = -1;
    } else if (state == COMMIT_DUE) {
      mount_logf("quivet-mount: %s: committed at unmount\n", mount_file_shown_path(fs, f).text);
    }
  }
  return status;
}
