#include "volume/blocks.h"

void vol_blocks_add(VolBlocks* used, const MetaBlock& mb) {
  for (const DirEntry& e : mb.entries) {
    if (e.type != ENTRY_FILE) continue;
    const uint32_t end = e.start + extent_blocks(e.size);
    for (uint32_t b = e.start; b < end && b < used->size(); ++b) used->set(b);
  }
}

uint32_t vol_blocks_free(const VolBlocks& used, uint16_t total) {
  uint32_t free = 0;
  for (uint32_t b = DATA_START; b < total && b < used.size(); ++b) {
    if (!used.test(b)) ++free;
  }
  return free;
}

uint32_t vol_blocks_longest_run(const VolBlocks& used, uint16_t total) {
  uint32_t longest = 0;
  uint32_t run = 0;
  for (uint32_t b = DATA_START; b < total && b < used.size(); ++b) {
    run = used.test(b) ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

int vol_blocks_first_fit(const VolBlocks& used, uint16_t total, uint32_t n, uint16_t* start) {
  const uint32_t limit = total < used.size() ? total : static_cast<uint32_t>(used.size());
  if (n == 0 || limit < n + DATA_START) return VOL_ERR_NO_SPACE;
  // The free blocks seen since the last used one: a run ends at b once it
  // holds n of them, and the first such run is the first fit.
  uint32_t run = 0;
  for (uint32_t b = DATA_START; b < limit; ++b) {
    run = used.test(b) ? 0 : run + 1;
    if (run == n) {
      *start = static_cast<uint16_t>(b + 1 - n);
      return VOL_OK;
    }
  }
  return VOL_ERR_NO_SPACE;
}
