// The state of one mount: the medium it serves, the volume held over it,
// and the open files. The lock keeps every other program away, but not a
// hand: a cartridge swapped in the bridge, a bridge unplugged, an image
// copied over or renamed over. So the volume is a claim about the medium,
// checked before it is trusted.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "backend/backend.h"
#include "mount/exchange.h"
#include "mount/files.h"
#include "mount/inodes.h"
#include "mount/kept.h"
#include "volume/held.h"

enum MediumKind {
  MEDIUM_BRIDGE,  // a bridge's device, opened again after it hung up
  MEDIUM_IMAGE,   // an image file, followed by its path
  MEDIUM_GIVEN,   // a backend its caller opened (a memory medium): never opened again
};

/// What the folder serves, fixed when it starts.
struct MountMedium {
  MediumKind kind;
  const char* device;  // MEDIUM_BRIDGE: the bridge's device path as given
  char* image;         // MEDIUM_IMAGE: the image's absolute path, links kept (malloc)
};

/// How far the held volume, and the bytes kept beside it, are trusted
/// without the medium's head read again: for one second from the last
/// head read (mount/medium.cpp).
struct MountTrust {
  timespec head_read;  // when the head was last read and found as held (monotonic clock)
  // Numbers the trust windows: one more when the head is read after the
  // last window lapsed, and when the medium is read afresh. Bytes kept in
  // an earlier window are not trusted.
  uint64_t window;
  bool read_in_op;     // the operation under way has read the head
  bool mismatch;       // the operation under way found a file's bytes off their checksum
};

struct MountFs {
  MountMedium medium;
  const char* folder;   // the mount point, absolute, for the desktop's notices
  Backend opened;       // the medium's own backend; closed (all null) while lost
  Exchanges exchanges;  // every exchange with opened, through watched
  Backend watched;      // the backend the volume is mounted over
  VolHeld held;
  MountTrust trust;
  MountKept kept;       // the bytes last read or committed of each entry
  OpenFiles files;
  MountInodes inodes;
  bool read_only;
  uid_t uid;          // the user who mounted owns every entry
  gid_t gid;
  timespec started;   // every time shown: FTV2 keeps none
  bool mounted;       // held is the medium's volume; false while the medium does not mount
  bool lost_logged;   // the medium's loss has been logged since it last mounted
  uint32_t sequence;  // the bridge's last request number when it was closed
};
