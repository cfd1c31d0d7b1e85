// Keeping the held volume true to the medium: the head read again before it
// is trusted, the image's path checked to name the file we hold, a swapped
// cartridge or replaced image loaded afresh, a bridge that hung up opened
// again, and a medium that no longer mounts refused until it does.
#pragma once

#include "mount/fs.h"

/// How much an operation needs to trust the volume.
enum MediumNeed {
  MEDIUM_NONE,     // nothing: an operation on an open file in memory
  MEDIUM_PRESENT,  // a volume that mounted, the line open: stats
  MEDIUM_RECENT,   // the head read again a second after it was last read: listings, reading opens
  MEDIUM_CHECKED,  // the image's path and the head checked now: anything that may change the medium
};

/// Makes the volume what the medium holds as far as need asks: 0, or -EIO
/// while the medium cannot be read or does not mount (logged once until it
/// mounts again). A medium found changed (another cartridge, an image
/// copied over, another file at the image's path) is loaded as a fresh
/// mount would load it, every open file is marked foreign, the change is
/// logged and *changed is set: what was asked of the old medium must then
/// fail, and nothing be written. Called by the guard alone (mount/enter.cpp).
int mount_medium_ready(MountFs* fs, MediumNeed need, bool* changed);
/// The medium as the log names it: the bridge's device as given, or the
/// image's absolute path.
const char* mount_medium_name(const MountFs* fs);
/// The volume as the medium holds it after a change of ours failed with an
/// I/O error (the metadata may have reached it, the answer lost).
void mount_medium_after_failure(MountFs* fs);
/// The number of the trust window open now, or 0 when a second has passed
/// since the head was last read. A window is never reopened: bytes kept
/// within one are not trusted in the next.
uint64_t mount_medium_window(const MountFs* fs);
/// The head was read just now and found as held (fresh: a mount that
/// starts a window of its own, and whose bytes nothing kept is trusted in).
void mount_medium_head_read(MountFs* fs, bool fresh);
