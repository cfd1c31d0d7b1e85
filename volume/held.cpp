#include "volume/held.h"

#include "volume/change_path.h"

int vol_held_mount(VolHeld* held, Backend* b) {
  held->in_doubt = false;
  return vol_mount_head(&held->vol, b, &held->head);
}

int vol_held_check(const VolHeld* held) { return vol_medium_check(&held->vol, held->head); }

int vol_held_reload(VolHeld* held, Backend* b, bool* same) {
  *same = false;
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

// Each change is a set of one operation; the set moves the head with each
// of its commits and puts the volume in doubt after an I/O error.
int vol_held_put(VolHeld* held, const char* path, const uint8_t* data, size_t size) {
  VolChange c;
  vol_change_begin_held(&c, held);
  return change_put_path(&c, path, data, size, VOL_PLACE_BALANCED);
}

int vol_held_rename(VolHeld* held, int slot, const char* to, unsigned flags) {
  VolChange c;
  vol_change_begin_held(&c, held);
  return change_rename_path(&c, slot, to, flags);
}

int vol_held_mkdir(VolHeld* held, const char* path) {
  VolChange c;
  vol_change_begin_held(&c, held);
  return change_mkdir_path(&c, path);
}

int vol_held_remove(VolHeld* held, int slot) {
  VolChange c;
  vol_change_begin_held(&c, held);
  return change_remove_slot(&c, slot);
}
