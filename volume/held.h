// A volume held open for a long time (the folder): the Volume, and the
// medium's head as it was mounted and as our own commits have changed it
// since. The head is the claim a change is built on; it is compared with
// the medium before the change, and only our own successful commits move
// it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/volume.h"

struct VolHeld {
  Volume vol;
  VolHead head;   // the medium's first 1280 bytes as last read or written
  bool in_doubt;  // a change failed with an I/O error: the standby copy may hold anything
};

/// Mounts b into *held and keeps the head it judged: a result of vol_mount.
int vol_held_mount(VolHeld* held, Backend* b);
/// Reads the medium's head again, in one read: VOL_OK when it is the head
/// held, VOL_ERR_CHANGED when not, VOL_ERR_IO when it cannot be read.
int vol_held_check(const VolHeld* held);
/// Mounts the medium afresh into *held. *same tells whether its head is the
/// one held, allowing, while in doubt, any standby copy (which our failed
/// change may have written). A result of vol_mount; on failure *held keeps
/// the old volume.
int vol_held_reload(VolHeld* held, Backend* b, bool* same);
