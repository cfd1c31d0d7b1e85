#include "volume/write.h"

namespace {

// Whether data block k is used by a file of the active copy, or, when
// spare_standby is set and the standby copy is valid, of the standby copy.
bool space_block_used(const Volume* vol, uint32_t k, bool spare_standby) {
  const auto first = static_cast<uint16_t>(k);
  const auto end = static_cast<uint16_t>(k + 1);
  if (extent_overlaps(vol->active, first, end)) return true;
  return spare_standby && vol->standby_valid && extent_overlaps(vol->standby, first, end);
}

// The data blocks that no file of the active copy uses, nor of the standby
// copy when spare_standby is set.
uint32_t space_count_unused(const Volume* vol, bool spare_standby) {
  if (vol == nullptr) return 0;
  uint32_t unused = 0;
  for (uint32_t k = DATA_START; k < vol->total_blocks; ++k) {
    if (!space_block_used(vol, k, spare_standby)) ++unused;
  }
  return unused;
}

}  // namespace

uint32_t vol_free_blocks(const Volume* vol) { return space_count_unused(vol, true); }

uint32_t vol_unused_blocks(const Volume* vol) { return space_count_unused(vol, false); }

uint32_t vol_longest_unused_run(const Volume* vol) {
  if (vol == nullptr) return 0;
  uint32_t longest = 0;
  uint32_t run = 0;
  for (uint32_t k = DATA_START; k < vol->total_blocks; ++k) {
    run = space_block_used(vol, k, false) ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}
