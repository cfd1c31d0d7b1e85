#include "mount/told.h"

#include <cstring>

#include "mount/commit.h"
#include "mount/log.h"
#include "mount/notify.h"
#include "mount/shown_path.h"

namespace {

// A refused version fails every commit with the refusal its write gave.
void note_failure(OpenFile* f, bool by_fsync) {
  if (f->refused) return;
  f->heard.failure = true;
  if (by_fsync) f->heard.by_fsync = true;
}

}  // namespace

int mount_told_flush(MountFs* fs, OpenFile* f) {
  const int rc = mount_commit(fs, f);
  if (rc != 0) note_failure(f, false);
  return rc;
}

int mount_told_fsync(MountFs* fs, OpenFile* f) {
  const int rc = mount_commit(fs, f);
  if (rc == 0) return 0;
  note_failure(f, true);
  if (!f->refused && !f->foreign) {
    char path[STORED_PATH_BYTES];
    mount_file_path(fs, f, path);
    mount_notify_flush_failed(fs->folder, path, std::strerror(-rc));
  }
  return rc;
}

void mount_told_release(MountFs* fs, OpenFile* f) {
  const bool retried = f->heard.failure && f->dirty && !f->detached;
  if (mount_commit_or_log(fs, f) == 0 && retried) {
    mount_logf("quivet-mount: %s: committed at last close after an earlier failure\n",
               mount_file_shown_path(fs, f).text);
  }
}
