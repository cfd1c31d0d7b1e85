/*
 * Writes one file as a change set of its own with balanced placement, on a plain or a held volume,
 * or asks whether such a write would fit.
 */
#include "tests/support/balanced.h"

#include "volume/change.h"
#include "volume/change_path.h"
#include "volume/path.h"

int balanced_put(Volume* vol, const char* path, const uint8_t* data, size_t size) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolChange c;
  vol_change_begin(&c, vol);
  return change_put_path(&c, path, data, size, VOL_PLACE_BALANCED);
}

// An I/O failure leaves held in doubt; vol_held_reload settles it before another try.
int balanced_put_held(VolHeld* held, const char* path, const uint8_t* data, size_t size) {
  VolChange c;
  vol_change_begin_held(&c, held);
  return change_put_path(&c, path, data, size, VOL_PLACE_BALANCED);
}

bool balanced_put_fits(const Volume* vol, const char* path, size_t size) {
  if (vol == nullptr || size > FILE_MAX) return false;
  uint16_t parent = ROOT_ID;
  VolName name{};
  // A path that does not split gives false, the same answer as no room.
  if (path_split(vol, path, &parent, name.bytes.data()) != VOL_OK) return false;
  // A set over a copy: nothing it could do reaches vol.
  Volume copy = *vol;
  VolChange c;
  vol_change_begin(&c, &copy);
  return vol_change_put_fits(&c, parent, name, size, VOL_PLACE_BALANCED);
}
