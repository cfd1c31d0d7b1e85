// The state of one mount: the open medium, the mounted volume with its
// metadata as read at mount and changed by our own commits, and the open
// files. The lock keeps every other program away, but not a hand: a
// cartridge swapped in the bridge, a bridge unplugged, an image copied
// over or renamed over. So the volume is a claim about the medium, checked
// against the head kept here before every change.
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
  bool in_doubt;      // a change of ours failed with an I/O error: the standby copy
                      // on the medium may hold anything
  const char* device;  // the bridge's device path as given, or null with an image
  char* image;         // the image's absolute path (malloc), or null with a bridge
  VolHead head;        // the medium's first 1280 bytes as we last read or wrote them
  bool mounted;        // vol is the medium's volume; false while the medium does not mount
  bool failed;         // the last exchange with the medium failed
  bool lost_logged;    // the medium's loss has been logged since it last mounted
  timespec exchanged;  // when the last exchange with the medium ended (monotonic clock)
};

/// The -errno a volume result stands for.
int mount_errno(int vol_result);
/// 0 when a change may be built on vol: the medium's head, read again, is
/// still the one vol was built on. -EIO, with nothing written, when the
/// image path names another file now, when the medium changed (vol is then
/// loaded afresh from it), or while it cannot be read or does not mount.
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
