/*
 * Mounts, checks and remounts a volume held open, moving the volume and the head it is judged by
 * together.
 */
#include "volume/held.h"

int vol_held_mount(VolHeld* held, Backend* b) {
  held->in_doubt = false;
  return vol_mount_head(&held->vol, b, &held->head);
}

int vol_held_check(const VolHeld* held) { return vol_medium_check(&held->vol, held->head); }

int vol_held_reload(VolHeld* held, Backend* b, bool* same) {
  *same = false;
  // Mounted aside, because the comparison below still needs the old volume and head.
  Volume fresh{};
  VolHead now{};
  const int rc = vol_mount_head(&fresh, b, &now);
  if (rc != VOL_OK) return rc;
  *same = now == held->head ||
          (held->in_doubt && vol_head_same_but_standby(&held->vol, held->head, now));
  held->vol = fresh;
  held->head = now;
  held->in_doubt = false;
  return VOL_OK;
}
