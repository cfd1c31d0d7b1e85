#include "volume/blocks.h"
#include "volume/write.h"

namespace {

// The blocks the active copy's files use, and the standby copy's too when
// spare_standby is set and it is valid.
VolBlocks space_used(const Volume* vol, bool spare_standby) {
  VolBlocks used;
  vol_blocks_add(&used, vol->active);
  if (spare_standby && vol->standby_valid) vol_blocks_add(&used, vol->standby);
  return used;
}

}  // namespace

uint32_t vol_free_blocks(const Volume* vol) {
  return vol == nullptr ? 0 : vol_blocks_free(space_used(vol, true), vol->total_blocks);
}

uint32_t vol_unused_blocks(const Volume* vol) {
  return vol == nullptr ? 0 : vol_blocks_free(space_used(vol, false), vol->total_blocks);
}

uint32_t vol_longest_unused_run(const Volume* vol) {
  return vol == nullptr ? 0 : vol_blocks_longest_run(space_used(vol, false), vol->total_blocks);
}
