// What each commit of an open file tells, and to whom: the callers of flush
// (a close) and fsync hear its result; no caller hears the last release's.
// Each takes the answer of the guard's check of the medium (checked), as
// mount_commit does.
#pragma once

#include "mount/fs.h"

/// The commit at a flush: 0 or -errno, for its caller. A failure is noted
/// in f->heard; whether anyone heard it only the last release can tell.
int mount_told_flush(MountFs* fs, OpenFile* f, int checked);
/// The commit at an fsync: 0 or -errno, for its caller, who asked for it.
/// A failure is noted in f->heard and, but for a refused version's, shown
/// on the desktop when several come together.
int mount_told_fsync(MountFs* fs, OpenFile* f, int checked);
/// The commit at the last release: a failure is logged, and shown on the
/// desktop unless a caller surely heard of it (mount_commit_or_log); a
/// commit that succeeds after a flush or fsync answered a failure is
/// logged too, since its caller was told the file was not stored.
void mount_told_release(MountFs* fs, OpenFile* f, int checked);
