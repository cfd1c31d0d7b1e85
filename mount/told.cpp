/*
 * Commits an open file and passes the result on by who can hear it: flush and fsync note a failure
 * on the file and return it, while release can only log.
 */
#include "mount/told.h"

#include <cstring>

#include "mount/commit.h"
#include "mount/log.h"
#include "mount/notify.h"

int mount_told_flush(MountFs* fs, OpenFile* f, int checked) {
  const int rc = mount_commit(fs, f, checked);
  if (rc != 0) open_file_failure_heard(f, false);
  return rc;
}

int mount_told_fsync(MountFs* fs, OpenFile* f, int checked) {
  const int rc = mount_commit(fs, f, checked);
  if (rc == 0) return 0;
  open_file_failure_heard(f, true);
  if (!f->refused && !f->foreign) {
    mount_notify_flush_failed(fs->folder, mount_file_shown_path(fs, f).text, std::strerror(-rc));
  }
  return rc;
}

void mount_told_release(MountFs* fs, OpenFile* f, int checked) {
  // Read before the commit, because it asks whether changes were still due at that point; with
  // none due, no late success is logged.
  const bool retried = f->heard.failure && open_file_commit_state(f) == COMMIT_DUE;
  if (mount_commit_or_log(fs, f, checked) == 0 && retried) {
    mount_logf("quivet-mount: %s: committed at last close after an earlier failure\n",
               mount_file_shown_path(fs, f).text);
  }
}
