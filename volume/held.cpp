#include "volume/held.h"

#include <span>

#include "volume/modify.h"
#include "volume/write.h"

namespace {

// After a change of ours: each commit that succeeded moved the active copy
// a generation further, and the head follows it. After one commit the copy
// it replaced is in the head already, as the standby; a change of two
// commits (a put that gave the standby copy's blocks back first) wrote the
// standby's location too.
int held_after(VolHeld* held, uint16_t generation_before, int rc) {
  const auto commits = static_cast<uint16_t>(held->vol.active.generation - generation_before);
  if (commits >= 1) vol_head_note_commit(&held->vol, &held->head);
  if (commits >= 2) {
    const std::span<uint8_t, META_BYTES> standby(
        held->head.data() + held->vol.standby_block * BLOCK_SIZE, META_BYTES);
    meta_encode(held->vol.standby, standby);
  }
  if (rc == VOL_ERR_IO) held->in_doubt = true;
  return rc;
}

}  // namespace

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

int vol_held_put(VolHeld* held, const char* path, const uint8_t* data, size_t size) {
  const uint16_t before = held->vol.active.generation;
  return held_after(held, before, vol_put_balanced(&held->vol, path, data, size));
}

int vol_held_rename(VolHeld* held, int slot, const char* to, unsigned flags) {
  const uint16_t before = held->vol.active.generation;
  return held_after(held, before, vol_rename_entry(&held->vol, slot, to, flags));
}

int vol_held_mkdir(VolHeld* held, const char* path) {
  const uint16_t before = held->vol.active.generation;
  return held_after(held, before, vol_mkdir(&held->vol, path));
}

int vol_held_remove(VolHeld* held, int slot) {
  const uint16_t before = held->vol.active.generation;
  return held_after(held, before, vol_remove_entry(&held->vol, slot));
}
