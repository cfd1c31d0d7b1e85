/*
 * Reads the first 1280 bytes of a volume, validates them and decides which metadata copy is
 * current. The raw bytes go back to the caller of vol_mount_head as a snapshot, which
 * vol_medium_check compares with a fresh read to notice a changed medium. After a commit the
 * snapshot has to be brought up to date with vol_head_note_commit, or that comparison reports a
 * change. meta_valid decides whether a copy may be used at all.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "volume/volume.h"

namespace {

constexpr std::array<uint8_t, 4> SUPER_MAGIC{'F', 'T', 'V', '2'};
constexpr std::array<uint8_t, 4> META_MAGIC{'D', 'I', 'R', '2'};
constexpr int PARENT_CHAIN_STEPS = 16;

// The remainder test comes first because the division truncates: 40 blocks are 10 KiB and pass,
// while 42 would also divide to 10.
bool total_blocks_supported(uint16_t n) { return n % 4 == 0 && vol_size_kib_valid(n / 4u); }

bool superblock_valid(std::span<const uint8_t> raw, const Superblock& sb) {
  return word_sum(raw) == 0 && sb.magic == SUPER_MAGIC && sb.version == 2 &&
         total_blocks_supported(sb.total_blocks) && sb.one_a == 1 && sb.one_b == 1 &&
         sb.last_block == sb.total_blocks - 1 && sb.one_c == 1 && sb.data_start == DATA_START &&
         sb.block_size == BLOCK_SIZE;
}

// The parents of an entry lead through directories to the root within 16 steps.
bool parent_chain_valid(const MetaBlock& mb, uint16_t parent) {
  // The caller has checked that parent is 1 to 16, so c - 1 is a slot index; the loop checks the
  // same range before going round again.
  uint32_t c = parent;
  // With 16 slots, a chain without a repeat reaches the root in at most 16 steps. The limit ends a
  // cycle, such as a directory that is its own parent.
  for (int steps = PARENT_CHAIN_STEPS; steps > 0; --steps) {
    const DirEntry& dir = mb.entries[c - 1];
    if (dir.type != ENTRY_DIR) return false;
    c = dir.parent;
    if (c == 0) return true;
    if (c > ENTRY_SLOTS) return false;
  }
  return false;
}

bool file_fields_valid(const DirEntry& e, uint16_t total_blocks) {
  // An empty file still needs its one block. On 32 blocks, start 31 with size 256 ends at 32 and
  // fits; size 257 takes two blocks and is refused.
  return e.size <= FILE_MAX && e.start > 4 && e.start < total_blocks &&
         e.start + extent_blocks(e.size) <= total_blocks;
}

bool files_overlap(const DirEntry& a, const DirEntry& b) {
  return extents_overlap(a.start, a.start + extent_blocks(a.size), b.start,
                         b.start + extent_blocks(b.size));
}

}  // namespace

int meta_valid(const MetaBlock& mb, uint16_t total_blocks) {
  MetaBytes raw{};
  // Encoding gives back the exact bytes that were decoded, reserved ones included, so the sum
  // covers what the medium held.
  meta_encode(mb, raw);
  if (word_sum(raw) != 0 || mb.magic != META_MAGIC) return 0;
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = mb.entries[k];
    if (e.type == ENTRY_FREE) continue;
    if (e.type != ENTRY_FILE && e.type != ENTRY_DIR) return 0;
    if (e.name[0] == 0 || e.name[13] != 0) return 0;
    if (e.parent > ENTRY_SLOTS) return 0;
    if (e.parent != 0 && !parent_chain_valid(mb, e.parent)) return 0;
    if (e.type == ENTRY_DIR) {
      if (e.start != 0 || e.size != 0) return 0;
      continue;
    }
    if (!file_fields_valid(e, total_blocks)) return 0;
    // Earlier file slots have already been compared with this one. Slot j's own fields may be
    // unchecked yet, but the sums are 32-bit and cannot wrap.
    for (int j = k + 1; j < ENTRY_SLOTS; ++j) {
      if (mb.entries[j].type == ENTRY_FILE && files_overlap(e, mb.entries[j])) return 0;
    }
  }
  return 1;
}

int vol_mount(Volume* vol, Backend* b) {
  VolHead head{};
  return vol_mount_head(vol, b, &head);
}

int vol_mount_head(Volume* vol, Backend* b, VolHead* out_head) {
  if (vol == nullptr || b == nullptr || out_head == nullptr) return VOL_ERR_INVALID;
  // This also sets standby_valid to 0, which stays so unless both copies prove valid.
  std::memset(vol, 0, sizeof *vol);
  vol->backend = b;

  // The superblock and both copies in one read. An image file that cannot
  // give all 1280 bytes may simply be short: it is read piece by piece, so
  // each part fails or passes on its own (a 256-byte file of text is no
  // volume, not an I/O error). A cartridge is never that short: the read
  // failed on the line, the bridge has said how, and a read after it would
  // only meet what is left of the failed answer.
  VolHead& head = *out_head;
  head.fill(0);
  const bool whole = backend_read(b, SUPERBLOCK_OFFSET, head.data(), head.size()) == 0;
  if (!whole && backend_holds_cartridge(b) != 0) return VOL_ERR_IO;
  const std::span<uint8_t, SUPERBLOCK_BYTES> sb_raw(head.data() + SUPERBLOCK_OFFSET,
                                                    SUPERBLOCK_BYTES);
  const std::span<uint8_t, META_BYTES> raw_a(head.data() + META_A_OFFSET, META_BYTES);
  const std::span<uint8_t, META_BYTES> raw_b(head.data() + META_B_OFFSET, META_BYTES);
  if (!whole && backend_read(b, SUPERBLOCK_OFFSET, sb_raw.data(), sb_raw.size()) != 0) {
    return VOL_ERR_IO;
  }
  superblock_decode(sb_raw, &vol->sb);
  if (!superblock_valid(sb_raw, vol->sb)) return VOL_ERR_NOT_VOLUME;
  vol->total_blocks = vol->sb.total_blocks;

  if (!whole && (backend_read(b, META_A_OFFSET, raw_a.data(), raw_a.size()) != 0 ||
                 backend_read(b, META_B_OFFSET, raw_b.data(), raw_b.size()) != 0)) {
    return VOL_ERR_IO;
  }
  MetaBlock a{};
  MetaBlock bm{};
  meta_decode(raw_a, &a);
  meta_decode(raw_b, &bm);
  const int a_valid = meta_valid(a, vol->total_blocks);
  const int b_valid = meta_valid(bm, vol->total_blocks);

  if (!a_valid && !b_valid) return VOL_ERR_CORRUPT;
  bool b_current = b_valid && !a_valid;
  if (a_valid && b_valid) {
    // The generation wraps, so the difference is read as signed: A at 65535 and B at 0 give 1, and
    // B is newer. Equal generations give 0 and keep A.
    const auto d = static_cast<int16_t>(static_cast<uint16_t>(bm.generation - a.generation));
    b_current = d > 0;
    vol->standby = b_current ? a : bm;
    vol->standby_valid = 1;
  }
  vol->active = b_current ? bm : a;
  // These are block numbers: times BLOCK_SIZE, 1 and 3 give the byte offsets 256 and 768 of the
  // two copies. standby_block is set even when that copy is invalid.
  vol->active_block = b_current ? 3 : 1;
  vol->standby_block = b_current ? 1 : 3;
  return VOL_OK;
}

void vol_head_note_commit(const Volume* vol, VolHead* head) {
  if (vol == nullptr || head == nullptr) return;
  const std::span<uint8_t, META_BYTES> active(head->data() + vol->active_block * BLOCK_SIZE,
                                              META_BYTES);
  meta_encode(vol->active, active);
}

int vol_medium_check(const Volume* vol, const VolHead& head) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  VolHead now{};
  if (backend_read(vol->backend, SUPERBLOCK_OFFSET, now.data(), now.size()) != 0) {
    return VOL_ERR_IO;
  }
  // Only the superblock and metadata are compared, so a change confined to the data blocks goes
  // unnoticed.
  return now == head ? VOL_OK : VOL_ERR_CHANGED;
}

bool vol_head_same_but_standby(const Volume* vol, const VolHead& head, const VolHead& now) {
  // With standby block 1, bytes 256 to 767 are skipped. With block 3 the skip runs from 768 to the
  // end, and the second comparison is empty.
  const size_t skip = static_cast<size_t>(vol->standby_block) * BLOCK_SIZE;
  return std::equal(head.begin(), head.begin() + skip, now.begin()) &&
         std::equal(head.begin() + skip + META_BYTES, head.end(), now.begin() + skip + META_BYTES);
}

int vol_stats(const Volume* vol, uint16_t* generation, uint32_t* files, uint32_t* dirs) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  uint32_t nfiles = 0;
  uint32_t ndirs = 0;
  for (const DirEntry& e : vol->active.entries) {
    if (e.type == ENTRY_FILE) ++nfiles;
    if (e.type == ENTRY_DIR) ++ndirs;
  }
  if (generation != nullptr) *generation = vol->active.generation;
  if (files != nullptr) *files = nfiles;
  if (dirs != nullptr) *dirs = ndirs;
  return VOL_OK;
}
