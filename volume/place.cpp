// Where the folder puts a file's new version. A file's blocks are one run,
// and its new version must avoid both the version it replaces (the active
// copy's) and, while the standby copy is valid, the one before. The
// data area of D blocks (D is odd) is seen as two overlapping halves of
// H + 1 blocks, H = (D - 1) / 2, the low one from the first data block and
// the high one up to the last, sharing the middle block. A version inside
// one half leaves at least H whole blocks of the other one to the active
// copy, so a file of up to H blocks, alone on the volume, always has room
// for its next version in the other half, once the standby copy is cleared
// and so no copy. Each new version goes into the half its current version is
// not in, and within it where it leaves the longest run of blocks the copy
// it commits leaves unused; that copy no longer holds the replaced version.
// Measured with the replaced version still there, the far end of the half
// and the blocks right after the old version leave the same run, and the
// latter, chosen first, is how a rewritten file walks into the middle.
#include "volume/place.h"

namespace {

// Blocks [first, end).
struct Span {
  uint32_t first;
  uint32_t end;
};

// The low and the high half of the data area, each of H + 1 blocks.
Span place_low_half(uint16_t total) {
  const uint32_t data = total - DATA_START;
  return {DATA_START, DATA_START + (data - 1) / 2 + 1};
}

Span place_high_half(uint16_t total) {
  const uint32_t data = total - DATA_START;
  return {total - ((data - 1) / 2 + 1), total};
}

bool place_inside(Span outer, uint32_t first, uint32_t end) {
  return first >= outer.first && end <= outer.end;
}

bool place_run_free(const VolBlocks& used, uint32_t start, uint32_t n) {
  for (uint32_t b = start; b < start + n; ++b) {
    if (used.test(b)) return false;
  }
  return true;
}

// The blocks of the files of the tree the set commits, but the version the
// put replaces.
VolBlocks place_commit_use(const VolChange& c, int slot, bool replaces) {
  MetaBlock mb = c.next;
  if (replaces) mb.entries[slot].type = ENTRY_FREE;
  VolBlocks used;
  vol_blocks_add(&used, mb);
  return used;
}

// The longest run of data blocks that neither commit_use nor the run of n
// from start takes.
uint32_t place_room_left(const VolBlocks& commit_use, uint16_t total, uint32_t start,
                         uint32_t n) {
  VolBlocks taken = commit_use;
  for (uint32_t b = start; b < start + n; ++b) taken.set(b);
  return vol_blocks_longest_run(taken, total);
}

// The best run of n blocks free in avoid inside one of the spans: the one
// that leaves the longest run unused, the lowest of those that tie.
bool place_best(const VolBlocks& avoid, const VolBlocks& commit_use, uint16_t total,
                const Span* spans, int count, uint32_t n, uint16_t* out_start) {
  bool found = false;
  uint32_t best_room = 0;
  uint32_t best_start = 0;
  for (int i = 0; i < count; ++i) {
    for (uint32_t s = spans[i].first; s + n <= spans[i].end; ++s) {
      if (!place_run_free(avoid, s, n)) continue;
      const uint32_t room = place_room_left(commit_use, total, s, n);
      if (!found || room > best_room || (room == best_room && s < best_start)) {
        found = true;
        best_room = room;
        best_start = s;
      }
    }
  }
  if (found) *out_start = static_cast<uint16_t>(best_start);
  return found;
}

// The halves a new version should go into: the other one when the current
// version lies in one half only, else either.
int place_halves(const VolChange& c, int slot, bool replaces, Span out[2]) {
  const uint16_t total = c.vol->total_blocks;
  const Span low = place_low_half(total);
  const Span high = place_high_half(total);
  if (replaces) {
    const DirEntry& e = c.next.entries[slot];
    const uint32_t end = e.start + extent_blocks(e.size);
    const bool in_low = place_inside(low, e.start, end);
    const bool in_high = place_inside(high, e.start, end);
    if (in_low != in_high) {
      out[0] = in_low ? high : low;
      return 1;
    }
  }
  out[0] = low;
  out[1] = high;
  return 2;
}

}  // namespace

// In order: the halves as the blocks stand, the halves once the standby
// copy is cleared, then any run, as they stand and once it is cleared.
// Clearing it frees only blocks that the standby copy's files use and the
// active copy's do not, so a step after one that found nothing finds a run
// only where those blocks were in the way: it is cleared only when that
// helps, and never while it is invalid already.
Placement place_balanced(const VolChange& c, int slot, bool replaces, uint32_t n) {
  const uint16_t total = c.vol->total_blocks;
  if (total < n + DATA_START) return {false, false, 0};
  const VolBlocks commit_use = place_commit_use(c, slot, replaces);
  VolBlocks without_standby = c.took;
  vol_blocks_add(&without_standby, c.vol->active);
  Span halves[2];
  const int count = place_halves(c, slot, replaces, halves);
  const Span all[1] = {{DATA_START, total}};
  const struct {
    const Span* spans;
    int count;
  } tiers[] = {{halves, count}, {all, 1}};
  for (const auto& tier : tiers) {
    for (const bool clear : {false, true}) {
      if (clear && !c.vol->standby_valid) continue;
      const VolBlocks& avoid = clear ? without_standby : c.used;
      Placement p{true, clear, 0};
      if (place_best(avoid, commit_use, total, tier.spans, tier.count, n, &p.start)) return p;
    }
  }
  return {false, false, 0};
}
