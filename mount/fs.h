// The state of one mount: the open medium, the mounted volume with its
// metadata as read at mount and changed only by our own commits (the lock
// keeps every other writer away), and the open files.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "backend/backend.h"
#include "mount/files.h"
#include "volume/volume.h"

struct MountFs {
  Backend backend;
  Volume vol;
  OpenFiles files;
  bool read_only;
  uid_t uid;          // the user who mounted owns every entry
  gid_t gid;
  timespec started;   // every time shown: FTV2 keeps none
  bool in_doubt;      // vol may not be what the medium holds: re-read before a change
};

/// The -errno a volume result stands for.
int mount_errno(int vol_result);
/// 0 when a change may be built on vol; -EIO while the medium's metadata,
/// in doubt since a failed change, cannot be read afresh.
int mount_before_change(MountFs* fs);
/// The -errno of a change's result. A change that failed with an I/O error
/// may still have reached the medium (its metadata block written, the answer
/// lost): the metadata is then read afresh, so that the folder shows, and
/// the next change builds on, what the medium really holds.
int mount_after_change(MountFs* fs, int vol_result);
/// Commits f to the medium when it holds uncommitted changes: 0 or -errno.
/// On failure f keeps its bytes and stays dirty, so the commit can be retried.
int mount_commit(MountFs* fs, OpenFile* f);
/// mount_commit, with a failure logged: for the commits no caller hears of.
int mount_commit_or_log(MountFs* fs, OpenFile* f);
/// Commits every open file that holds changes, logging each failure: 0 when
/// all reached the medium, else -1.
int mount_commit_all(MountFs* fs);
