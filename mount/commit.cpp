#include "mount/commit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mount/change.h"
#include "mount/log.h"
#include "mount/name.h"
#include "mount/notify.h"
#include "mount/tree.h"

int mount_commit_bytes(MountFs* fs, uint16_t parent, const char* name,
                       const std::vector<uint8_t>& data) {
  if (fs->read_only) return -EROFS;
  char path[STORED_PATH_BYTES];
  if (!mount_stored_path(&fs->held.vol, parent, name, path)) return -EINVAL;
  return mount_change_put(fs, path, data.data(), data.size());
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
  const bool is_new = dir_lookup(fs->held.vol.active, f->parent, f->name) < 0;
  const int rc = mount_commit_bytes(fs, f->parent, f->name, f->data);
  if (rc != 0) return rc;
  open_file_committed(f);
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

int mount_commit_or_log(MountFs* fs, OpenFile* f, int checked) {
  const int rc = mount_commit(fs, f, checked);
  if (rc == 0) return 0;
  const ShownName name = mount_shown_name(f->name);
  mount_logf("quivet-mount: %s: not committed: %s\n", name.text, std::strerror(-rc));
  // No program hears of this failure: the desktop is told, but of a file
  // from a medium that has left, whose change is told already.
  if (!f->foreign) {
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

int mount_commit_all(MountFs* fs, int checked) {
  int status = 0;
  for (OpenFile* f : fs->files.list) {
    const bool pending = open_file_commit_state(f) == COMMIT_DUE;
    if (mount_commit_or_log(fs, f, checked) != 0) {
      status = -1;
    } else if (pending) {
      mount_logf("quivet-mount: %s: committed at unmount\n", mount_shown_name(f->name).text);
    }
  }
  return status;
}
