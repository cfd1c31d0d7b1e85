#include "volume/write.h"

uint32_t vol_free_blocks(const Volume* vol) {
  if (vol == nullptr) return 0;
  uint32_t free = 0;
  for (uint32_t k = DATA_START; k < vol->total_blocks; ++k) {
    const auto first = static_cast<uint16_t>(k);
    const auto end = static_cast<uint16_t>(k + 1);
    if (extent_overlaps(vol->active, first, end)) continue;
    if (vol->standby_valid && extent_overlaps(vol->standby, first, end)) continue;
    ++free;
  }
  return free;
}
