// Keeping the mounted volume true to the medium: the head read again before
// it is trusted, a swapped cartridge loaded afresh, a bridge that hung up
// opened again, and a medium that no longer mounts refused until it does.
#pragma once

#include "mount/fs.h"

/// How much an operation needs to trust the volume.
enum MediumNeed {
  MEDIUM_PRESENT,  // a volume that mounted, the line open: any operation
  MEDIUM_RECENT,   // the head read again after a second without exchange: listings, opens
  MEDIUM_WRITABLE, // that, and read again after a failed exchange: an open that may change
  MEDIUM_CHECKED,  // the head read again now: the first write of a change
};

/// Makes vol what the medium holds as far as need asks: 0, or -EIO while
/// the medium cannot be read or does not mount (logged once until it
/// mounts again). A cartridge found changed is loaded as a fresh mount
/// would load it, every open file is marked foreign and the change is
/// logged; MEDIUM_CHECKED then answers -EIO (the change is not made), the
/// others go on with the new volume.
int mount_medium_ready(MountFs* fs, MediumNeed need);
/// Records the end of an exchange with the medium. A failed one leaves the
/// medium in doubt until it is read again; on a bridge the device is closed,
/// since it may have hung up, and opened again by the next operation.
void mount_medium_exchanged(MountFs* fs, bool ok);
