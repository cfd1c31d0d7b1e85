// Where the folder puts a file's new version. A file's blocks are one run,
// and its new version must avoid both the version it replaces (the active
// copy's) and, until the standby copy is given back, the one before. The
// data area of D blocks (D is odd) is seen as two overlapping halves of
// H + 1 blocks, H = (D - 1) / 2, the low one from the first data block and
// the high one up to the last, sharing the middle block. A version inside
// one half leaves at least H whole blocks of the other one to the active
// copy, so a file of up to H blocks, alone on the volume, always has room
// for its next version in the other half, once the standby copy's blocks are
// given back. Each new version goes into the half its current version is
// not in, and within it where it leaves the longest run of blocks the copy
// it commits leaves unused; that copy no longer holds the replaced version.
// Measured with the replaced version still there, the far end of the half
// and the blocks right after the old version leave the same run, and the
// latter, chosen first, is how a rewritten file walks into the middle.
#include <array>

#include "volume/put_steps.h"
#include "volume/write.h"

namespace {

// Blocks [first, end).
struct Span {
  uint32_t first;
  uint32_t end;
};

// Blocks used by the files of the copy a put commits: every file of the
// active copy but the version the put replaces. Indexed by block number.
using BlockUse = std::array<bool, 256>;

// How the chosen run is reached: as the copies stand, or once the active
// copy's tree has been committed again unchanged, which frees the blocks
// of the standby copy's files.
struct Placement {
  bool found;
  bool settle;
  uint16_t start;
};

// The low and the high half of the data area, each of H + 1 blocks.
Span place_low_half(const Volume* vol) {
  const uint32_t data = vol->total_blocks - DATA_START;
  return {DATA_START, DATA_START + (data - 1) / 2 + 1};
}

Span place_high_half(const Volume* vol) {
  const uint32_t data = vol->total_blocks - DATA_START;
  return {vol->total_blocks - ((data - 1) / 2 + 1), vol->total_blocks};
}

bool place_inside(Span outer, uint32_t first, uint32_t end) {
  return first >= outer.first && end <= outer.end;
}

BlockUse place_block_use(const Volume* vol, const PutTarget& target) {
  BlockUse used{};
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = vol->active.entries[k];
    if (e.type != ENTRY_FILE || (target.replaces && k == target.slot)) continue;
    const uint32_t end = e.start + extent_blocks(e.size);
    for (uint32_t b = e.start; b < end && b < used.size(); ++b) used[b] = true;
  }
  return used;
}

// The longest run of data blocks that neither used nor the run of n from
// start takes.
uint32_t place_room_left(const Volume* vol, const BlockUse& used, uint32_t start, uint32_t n) {
  uint32_t longest = 0;
  uint32_t run = 0;
  for (uint32_t b = DATA_START; b < vol->total_blocks; ++b) {
    const bool taken = used[b] || (b >= start && b < start + n);
    run = taken ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

// Whether n blocks from start are free: of the active copy's files, and of
// the standby copy's too unless it is to be given back first.
bool place_free(const Volume* vol, uint32_t start, uint32_t n, bool settle) {
  const auto first = static_cast<uint16_t>(start);
  const auto end = static_cast<uint16_t>(start + n);
  if (extent_overlaps(vol->active, first, end)) return false;
  return settle || !vol->standby_valid || !extent_overlaps(vol->standby, first, end);
}

// The best free run of n blocks inside one of the spans: the one that leaves
// the longest run unused, the lowest of those that tie.
bool place_best(const Volume* vol, const BlockUse& used, const Span* spans, int count,
                uint32_t n, bool settle, uint16_t* out_start) {
  bool found = false;
  uint32_t best_room = 0;
  uint32_t best_start = 0;
  for (int i = 0; i < count; ++i) {
    for (uint32_t s = spans[i].first; s + n <= spans[i].end; ++s) {
      if (!place_free(vol, s, n, settle)) continue;
      const uint32_t room = place_room_left(vol, used, s, n);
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
int place_halves(const Volume* vol, const PutTarget& target, Span out[2]) {
  const Span low = place_low_half(vol);
  const Span high = place_high_half(vol);
  if (target.replaces) {
    const DirEntry& e = vol->active.entries[target.slot];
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

// In order: the halves as the copies stand, the halves once the standby copy
// is given back, then any run, as they stand and once it is given back.
// Giving it back frees only blocks that the standby copy's files use and the
// active copy's do not, so a step after one that found nothing finds a run
// only where those blocks were in the way: the standby copy is given back
// only when that helps, and never while it is invalid.
Placement place_choose(const Volume* vol, const PutTarget& target) {
  const uint32_t n = target.blocks;
  if (vol->total_blocks < n + DATA_START) return {false, false, 0};
  const BlockUse used = place_block_use(vol, target);
  Span halves[2];
  const int count = place_halves(vol, target, halves);
  const Span all[1] = {{DATA_START, vol->total_blocks}};
  const struct {
    const Span* spans;
    int count;
  } tiers[] = {{halves, count}, {all, 1}};
  for (const auto& tier : tiers) {
    for (const bool settle : {false, true}) {
      if (settle && !vol->standby_valid) continue;
      Placement p{true, settle, 0};
      if (place_best(vol, used, tier.spans, tier.count, n, settle, &p.start)) return p;
    }
  }
  return {false, false, 0};
}

}  // namespace

int vol_put_balanced(Volume* vol, const char* path, const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return VOL_ERR_INVALID;
  PutTarget target;
  int rc = put_target(vol, path, size, &target);
  if (rc != VOL_OK) return rc;
  const Placement p = place_choose(vol, target);
  if (!p.found) return VOL_ERR_NO_SPACE;
  if (p.settle) {
    // The active copy's tree once more, unchanged: the standby copy then
    // holds no file that the active one lacks. The slot and the run chosen
    // stay right, since the tree is the same.
    MetaBlock same = vol->active;
    rc = vol_commit(vol, &same);
    if (rc != VOL_OK) return rc;
  }
  return put_store(vol, target, p.start, data, size);
}

bool vol_put_balanced_fits(const Volume* vol, const char* path, size_t size) {
  PutTarget target;
  if (put_target(vol, path, size, &target) != VOL_OK) return false;
  return place_choose(vol, target).found;
}
