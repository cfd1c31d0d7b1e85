// The metadata commit and the copy-on-write file writer, in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/mounted.h"
#include "tests/support/vol_state.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/read.h"
#include "volume/write.h"

namespace {

int put(Volume* vol, const char* path, size_t size, uint8_t mul = 7) {
  const std::vector<uint8_t> data = pattern(size, mul);
  return vol_put(vol, path, data.data(), size);
}

const DirEntry& entry(const Volume& vol, const char* name, uint16_t parent = ROOT_ID) {
  const int slot = dir_lookup(vol.active, parent, name);
  EXPECT_GE(slot, 0) << name;
  return vol.active.entries[slot < 0 ? 0 : slot];
}

std::vector<uint8_t> read_back(Volume* vol, const char* path) {
  std::vector<uint8_t> out;
  if (vol_read_file(vol, path, &out) != VOL_OK) return {0xDE, 0xAD};
  return out;
}

// Field by field, metadata copies by their bytes.
bool same_volume(const Volume& x, const Volume& y) {
  MetaBytes xa{}, xs{}, ya{}, ys{};
  meta_encode(x.active, xa);
  meta_encode(x.standby, xs);
  meta_encode(y.active, ya);
  meta_encode(y.standby, ys);
  return x.backend == y.backend && xa == ya && xs == ys && x.total_blocks == y.total_blocks &&
         x.active_block == y.active_block && x.standby_block == y.standby_block &&
         x.standby_valid == y.standby_valid;
}

TEST(Commit, NextGenerationOverTheStandbyThenSwap) {
  Mounted v(Fixture::formatted(10));
  MetaBlock mb = v.vol.active;
  mb.generation = 77;
  mb.checksum = 1;
  ASSERT_EQ(vol_commit(&v.vol, &mb), VOL_OK);
  EXPECT_EQ(mb.generation, 1);
  EXPECT_EQ(v.vol.active_block, 3);
  EXPECT_EQ(v.vol.standby_block, 1);
  EXPECT_EQ(v.vol.standby_valid, 1);
  EXPECT_EQ(v.vol.standby.generation, 0);
  EXPECT_EQ(word_sum(std::span<const uint8_t>(v.m.bytes.data() + META_B_OFFSET, META_BYTES)), 0);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active_block, 3);
  EXPECT_EQ(v.vol.active.generation, 1);
}

// The new copy goes down so that the location fails the magic test until its
// last byte: byte 0 cleared, read back and synced; bytes 1-511, read back
// whole with byte 0 still clear, and synced; then byte 0 ('D'), read back and
// synced.
TEST(Commit, MagicClearedFirstAndSetLast) {
  Mounted v(Fixture::formatted(10));
  const int reads = v.m.reads;
  MetaBlock mb = v.vol.active;
  mb.entries[0].type = ENTRY_DIR;
  mb.entries[0].name = {'d'};
  ASSERT_EQ(vol_commit(&v.vol, &mb), VOL_OK);
  MetaBytes sealed{};
  meta_encode(mb, sealed);
  ASSERT_EQ(v.m.write_log.size(), 3u);
  const struct {
    uint32_t offset;
    size_t len;
    int syncs_before;
  } expected[] = {{META_B_OFFSET, 1, 0}, {META_B_OFFSET + 1, 511, 1}, {META_B_OFFSET, 1, 2}};
  for (size_t i = 0; i < 3; ++i) {
    const MemWrite& w = v.m.write_log[i];
    EXPECT_EQ(w.offset, expected[i].offset) << i;
    EXPECT_EQ(w.len, expected[i].len) << i;
    EXPECT_EQ(w.syncs_before, expected[i].syncs_before) << i;
  }
  EXPECT_EQ(v.m.write_log[0].data, std::vector<uint8_t>{0});
  EXPECT_EQ(v.m.write_log[1].data, std::vector<uint8_t>(sealed.begin() + 1, sealed.end()));
  EXPECT_EQ(v.m.write_log[2].data, std::vector<uint8_t>{'D'});
  EXPECT_EQ(v.m.syncs, 3);
  EXPECT_EQ(v.m.reads - reads, 3);
  EXPECT_EQ(v.m.bytes_read, 3 * 256u + 512 + 1 + 512 + 1);  // mount, then the three read-backs
  EXPECT_TRUE(std::equal(sealed.begin(), sealed.end(), v.m.bytes.begin() + META_B_OFFSET));
}

// Any step that fails, a read-back that does not match (the corrupt read
// inverts byte 0: the cleared byte reads as set, and so does the body's
// read-back) or a sync that fails, gives -1 and leaves the Volume unchanged. The medium
// holds the old state until the last byte has gone down, the new one after.
TEST(Commit, FailureLeavesTheVolumeAsItWas) {
  const struct {
    const char* fault;
    int fail_write, corrupt_read, fail_sync;
    uint16_t generation_left;
  } cases[] = {
      {"clear write", 1, 0, 0, 0},     {"clear read-back", 0, 1, 0, 0},
      {"clear sync", 0, 0, 1, 0},      {"body write", 2, 0, 0, 0},
      {"body read-back", 0, 2, 0, 0},  {"body sync", 0, 0, 2, 0},
      {"magic write", 3, 0, 0, 0},     {"magic read-back", 0, 3, 0, 1},
      {"magic sync", 0, 0, 3, 1},
  };
  for (const auto& c : cases) {
    Mounted v(Fixture::formatted(10));
    v.m.fail_write = c.fail_write;
    v.m.corrupt_read = c.corrupt_read == 0 ? 0 : v.m.reads + c.corrupt_read;
    v.m.fail_sync = c.fail_sync;
    const Volume was = v.vol;
    MetaBlock mb = v.vol.active;
    EXPECT_EQ(vol_commit(&v.vol, &mb), VOL_ERR_IO) << c.fault;
    EXPECT_TRUE(same_volume(was, v.vol)) << c.fault;
    ASSERT_EQ(v.remount(), VOL_OK) << c.fault;
    EXPECT_EQ(v.vol.active.generation, c.generation_left) << c.fault;
  }
}

TEST(Commit, Generation65535IsFollowedBy0) {
  Fixture f = Fixture::formatted(10);
  f.a.generation = 65535;
  f.b.generation = 65534;
  Mounted v(f);
  ASSERT_EQ(v.vol.active_block, 1);
  ASSERT_EQ(put(&v.vol, "x", 10), VOL_OK);
  EXPECT_EQ(v.vol.active.generation, 0);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active_block, 3);
  EXPECT_EQ(v.vol.active.generation, 0);
}

TEST(ExtentOverlaps, FilesOnly) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "a", ROOT_ID, 5, pattern(512));  // 5-6
  f.file(f.a, 1, "z", ROOT_ID, 9, {});            // 9
  f.file(f.a, 2, "gone", ROOT_ID, 12, pattern(10)).type = ENTRY_FREE;
  struct {
    uint16_t first, end;
    int overlaps;
  } const cases[] = {{5, 6, 1}, {6, 7, 1}, {7, 9, 0}, {8, 10, 1}, {10, 13, 0}, {4, 5, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(extent_overlaps(f.a, c.first, c.end), c.overlaps) << c.first << "-" << c.end;
  }
}

// Files in 5-6 and 9: a 2-block file goes to 7-8, a 3-block file to 10-12,
// whichever copy holds which file.
TEST(Put, FirstFitWorkedExample) {
  enum Where { ACTIVE, STANDBY };
  const Where layouts[][2] = {{ACTIVE, ACTIVE}, {ACTIVE, STANDBY}, {STANDBY, ACTIVE}};
  for (const auto& layout : layouts) {
    for (const auto& [size, start] : {std::pair<size_t, uint16_t>{512, 7}, {513, 10}}) {
      Fixture f = Fixture::formatted(16);
      f.a.generation = 1;  // copy A is active, copy B standby
      MetaBlock* where[] = {&f.a, &f.b};
      f.file(*where[layout[0]], 0, "p", ROOT_ID, 5, pattern(400));
      f.file(*where[layout[1]], 1, "q", ROOT_ID, 9, pattern(1));
      Mounted v(f);
      ASSERT_EQ(put(&v.vol, "new", size), VOL_OK);
      EXPECT_EQ(entry(v.vol, "new").start, start) << size << " layout " << layout[0] << layout[1];
    }
  }
}

TEST(Put, ReplacementKeepsItsSlotAndAvoidsTwoVersions) {
  Mounted v(Fixture::formatted(16));
  ASSERT_EQ(put(&v.vol, "first", 100), VOL_OK);
  ASSERT_EQ(put(&v.vol, "x", 600), VOL_OK);
  ASSERT_EQ(put(&v.vol, "last", 100), VOL_OK);
  const int slot = dir_lookup(v.vol.active, ROOT_ID, "x");
  ASSERT_EQ(slot, 1);
  std::vector<std::pair<uint32_t, uint32_t>> versions;
  for (int round = 0; round < 4; ++round) {
    const DirEntry& e = v.vol.active.entries[slot];
    versions.push_back({e.start, e.start + extent_blocks(e.size)});
    ASSERT_EQ(v.remount(), VOL_OK);  // each replacement in a run of its own
    ASSERT_EQ(put(&v.vol, "x", 600, static_cast<uint8_t>(round + 2)), VOL_OK);
    EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "x"), slot);
  }
  for (size_t i = 1; i < versions.size(); ++i) {
    EXPECT_FALSE(extents_overlap(versions[i].first, versions[i].second, versions[i - 1].first,
                                 versions[i - 1].second))
        << "version " << i << " over its previous data";
    if (i >= 2) {
      EXPECT_FALSE(extents_overlap(versions[i].first, versions[i].second, versions[i - 2].first,
                                   versions[i - 2].second))
          << "version " << i << " over the standby's data";
    }
  }
  EntryInfo list[ENTRY_SLOTS];
  size_t count = 0;
  ASSERT_EQ(vol_list(&v.vol, "/", list, ENTRY_SLOTS, &count), VOL_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(list[1].name, "x");
  EXPECT_EQ(read_back(&v.vol, "x"), pattern(600, 5));
}

TEST(Put, RemovedFileBlocksStayTakenForOneMoreCommit) {
  for (const bool extra_commit : {false, true}) {
    Mounted v(Fixture::formatted(16));
    ASSERT_EQ(put(&v.vol, "a", 500), VOL_OK);
    ASSERT_EQ(entry(v.vol, "a").start, 5);
    ASSERT_EQ(vol_remove(&v.vol, "a"), VOL_OK);
    if (extra_commit) {
      ASSERT_EQ(vol_mkdir(&v.vol, "d"), VOL_OK);
    }
    ASSERT_EQ(v.remount(), VOL_OK);
    ASSERT_EQ(put(&v.vol, "b", 500), VOL_OK);
    EXPECT_EQ(entry(v.vol, "b").start, extra_commit ? 5 : 7);
  }
}

TEST(Put, OneValidCopySparesOnlyTheActive) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "old", ROOT_ID, 5, pattern(300));  // only in copy A, which is spoiled
  f.file(f.b, 0, "cur", ROOT_ID, 8, pattern(10));
  f.b.generation = 3;
  f.seal();
  std::vector<uint8_t> medium = f.bytes();
  medium[META_A_OFFSET + 40] ^= 1;
  Mounted v(medium);
  ASSERT_EQ(v.vol.standby_valid, 0);
  ASSERT_EQ(put(&v.vol, "new", 400), VOL_OK);
  EXPECT_EQ(entry(v.vol, "new").start, 5);
  EXPECT_EQ(v.vol.standby_valid, 1);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.standby_valid, 1);
  EXPECT_EQ(v.vol.active_block, 1);
}

// The room the folder counts: blocks 5..63 of a 16 KiB volume, the active
// copy holding blocks 5 and 20..29, the standby copy besides 40..44. Unused
// by the active copy: 6..19 (14 blocks) and 30..63 (34), 48 in all; 43 are
// free of both copies.
TEST(Space, BlocksAndLongestRunTheActiveCopyLeaves) {
  Fixture f = Fixture::formatted(16);
  f.file(f.b, 0, "a", ROOT_ID, 5, pattern(256));
  f.file(f.b, 1, "b", ROOT_ID, 20, pattern(2560));
  f.a = f.b;
  f.file(f.a, 2, "gone", ROOT_ID, 40, pattern(1280));
  f.b.generation = 2;  // copy B is active; copy A still holds gone
  f.a.generation = 1;
  f.seal();
  Mounted v(f.bytes());
  ASSERT_EQ(v.vol.active_block, 3);
  ASSERT_EQ(v.vol.standby_valid, 1);
  EXPECT_EQ(vol_unused_blocks(&v.vol), 48u);
  EXPECT_EQ(vol_longest_unused_run(&v.vol), 34u);
  EXPECT_EQ(vol_free_blocks(&v.vol), 43u);
}

TEST(Put, SizeLimits) {
  struct {
    uint32_t kib;
    size_t size;
    int rc;
  } const cases[] = {
      {64, 64256, VOL_OK},  {64, 64257, VOL_ERR_INVALID},    {8, 64257, VOL_ERR_INVALID},
      {8, 6912, VOL_OK},    {8, 6913, VOL_ERR_NO_SPACE},     {8, 64256, VOL_ERR_NO_SPACE},
      {10, 8960, VOL_OK},   {10, 8961, VOL_ERR_NO_SPACE},
  };
  for (const auto& c : cases) {
    Mounted v(Fixture::formatted(c.kib));
    const int reads = v.m.reads;
    EXPECT_EQ(put(&v.vol, "big", c.size), c.rc) << c.kib << " KiB, " << c.size;
    if (c.rc != VOL_OK) {
      EXPECT_EQ(v.m.writes, 0);
      if (c.rc == VOL_ERR_INVALID) {
        EXPECT_EQ(v.m.reads, reads);
      }
      continue;
    }
    const DirEntry& e = entry(v.vol, "big");
    EXPECT_EQ(e.start, 5);
    EXPECT_EQ(e.start + extent_blocks(e.size), c.kib * 4u);
    EXPECT_EQ(read_back(&v.vol, "big"), pattern(c.size));
  }
}

TEST(Put, SixteenSlotsInUse) {
  Fixture f = Fixture::formatted(32);
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    f.file(f.a, k, "f" + std::to_string(k), ROOT_ID, static_cast<uint16_t>(5 + k), pattern(10));
  }
  f.b = f.a;
  Mounted v(f);
  EXPECT_EQ(put(&v.vol, "another", 10), VOL_ERR_NO_SPACE);
  EXPECT_EQ(v.m.writes, 0);
  EXPECT_EQ(vol_mkdir(&v.vol, "d"), VOL_ERR_NO_SPACE);
  EXPECT_EQ(v.m.writes, 0);
  ASSERT_EQ(put(&v.vol, "f9", 1000), VOL_OK);
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "f9"), 9);
  EXPECT_EQ(read_back(&v.vol, "f9"), pattern(1000));
}

TEST(Put, EmptyFileWritesOneZeroBlock) {
  Fixture f = Fixture::formatted(8);
  std::fill(f.medium.begin() + 5 * 256, f.medium.end(), 0xFF);
  Mounted v(f);
  ASSERT_EQ(vol_put(&v.vol, "/nothing", nullptr, 0), VOL_OK);
  ASSERT_GE(v.m.write_log.size(), 1u);
  EXPECT_EQ(v.m.write_log[0].offset, 5 * 256u);
  EXPECT_EQ(v.m.write_log[0].len, 256u);
  for (size_t i = 1; i < v.m.write_log.size(); ++i) {
    EXPECT_LT(v.m.write_log[i].offset, 5 * 256u) << "only one data write";
  }
  EXPECT_EQ(std::count(v.m.bytes.begin() + 5 * 256, v.m.bytes.begin() + 6 * 256, 0), 256);
  const DirEntry& e = entry(v.vol, "nothing");
  EXPECT_EQ(e.size, 0);
  EXPECT_EQ(e.checksum, 0);
  EXPECT_EQ(e.start, 5);
}

TEST(Put, LastBlockIsZeroPaddedAndTheSlotCleared) {
  Fixture f = Fixture::formatted(8);
  std::fill(f.medium.begin() + 5 * 256, f.medium.end(), 0xFF);
  DirEntry& stale = f.a.entries[0];
  stale.name.fill(0xEE);
  stale.start = 0xEEEE;
  stale.checksum = 0xEEEE;
  stale.parent = 0xEEEE;
  stale.reserved.fill(0xEE);
  f.a.reserved.fill(0x5A);  // header bytes the commit must carry over
  f.b = f.a;
  Mounted v(f);
  ASSERT_EQ(put(&v.vol, "/p.bin", 300), VOL_OK);
  EXPECT_EQ(std::count(v.m.bytes.begin() + 5 * 256 + 300, v.m.bytes.begin() + 7 * 256, 0), 212);
  const DirEntry& e = v.vol.active.entries[0];
  const std::array<uint8_t, NAME_BYTES> name{'p', '.', 'b', 'i', 'n'};
  EXPECT_EQ(e.name, name);
  EXPECT_EQ(e.reserved, (std::array<uint8_t, 4>{}));
  EXPECT_EQ(e.parent, ROOT_ID);
  EXPECT_EQ(e.checksum, data_checksum(pattern(300)));
  EXPECT_EQ(v.vol.active.reserved, f.a.reserved);
}

TEST(Put, RefusalsWriteNothing) {
  Fixture f = Fixture::formatted(16);
  f.dir(f.a, 0, "basic", ROOT_ID);
  f.file(f.a, 1, "file", ROOT_ID, 5, pattern(3));
  f.b = f.a;
  struct {
    const char* path;
    int rc;
  } const cases[] = {
      {"/basic/", VOL_ERR_IS_DIR},      {"/", VOL_ERR_INVALID},
      {"/bad name", VOL_ERR_INVALID},   {"/nodir/x", VOL_ERR_NOT_FOUND},
      {"/file/x", VOL_ERR_NOT_DIR},     {"/thirteen.text", VOL_ERR_INVALID},
  };
  Mounted v(f);
  for (const auto& c : cases) EXPECT_EQ(put(&v.vol, c.path, 10), c.rc) << c.path;
  EXPECT_EQ(vol_put(&v.vol, "x", nullptr, 1), VOL_ERR_INVALID);
  EXPECT_EQ(vol_put(nullptr, "x", nullptr, 0), VOL_ERR_INVALID);
  EXPECT_EQ(v.m.writes, 0);
}

// A data block that does not read back as written, or a failed barrier
// sync, leaves the medium and the Volume exactly as they were.
// The extent is written once and read back once, compared in full: a
// read-back wrong in its first or in its very last byte fails the put.
TEST(Put, DataFailureLeavesEverythingAsBefore) {
  struct Fault {
    const char* name;
    void (*arm)(MemMedium* m);
  };
  const Fault faults[] = {
      {"read-back wrong in byte 0", [](MemMedium* m) { m->corrupt_read = m->reads + 1; }},
      {"read-back wrong in its last byte",
       [](MemMedium* m) {
         m->corrupt_read = m->reads + 1;
         m->corrupt_byte = 3 * 256 - 1;
       }},
      {"read-back fails", [](MemMedium* m) { m->fail_read = m->reads + 1; }},
      {"extent write fails", [](MemMedium* m) { m->fail_write = 1; }},
      {"barrier sync fails", [](MemMedium* m) { m->fail_sync = 1; }},
  };
  for (const Fault& fault : faults) {
    Fixture f = Fixture::formatted(16);
    f.file(f.a, 0, "keep", ROOT_ID, 5, pattern(700));
    f.b = f.a;
    f.b.generation = 1;
    Mounted v(f);
    const VolState before = vol_state_of(&v.b);
    ASSERT_EQ(v.remount(), VOL_OK);
    const Volume was = v.vol;
    fault.arm(&v.m);
    EXPECT_EQ(put(&v.vol, "keep", 600), VOL_ERR_IO) << fault.name;
    EXPECT_TRUE(same_volume(was, v.vol)) << fault.name;
    for (const MemWrite& w : v.m.write_log) EXPECT_GE(w.offset, 5 * 256u) << fault.name;
    EXPECT_EQ(vol_state_of(&v.b), before) << fault.name;
  }
}

// The whole zero-padded extent goes in one write and comes back in one read,
// and reaches the medium for good before any metadata points at it.
TEST(Put, OneExtentWriteThenBarrierThenMetadata) {
  Mounted v(Fixture::formatted(16));
  std::fill(v.m.bytes.begin() + 5 * 256, v.m.bytes.begin() + 9 * 256, 0xAA);  // stale free blocks
  const int reads = v.m.reads;
  ASSERT_EQ(put(&v.vol, "x", 1000), VOL_OK);
  const std::vector<MemWrite>& log = v.m.write_log;
  ASSERT_EQ(log.size(), 4u);  // the extent, then the commit's three writes
  EXPECT_EQ(log[0].offset, 5 * 256u);
  EXPECT_EQ(log[0].len, 4 * 256u);
  EXPECT_EQ(log[0].syncs_before, 0);
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_LT(log[i].offset, 5 * 256u) << i;
    EXPECT_EQ(log[i].syncs_before, static_cast<int>(i)) << i;
  }
  EXPECT_EQ(v.m.syncs, 4);  // the barrier and the commit's three
  const std::vector<size_t> put_reads(v.m.read_lens.begin() + reads, v.m.read_lens.end());
  ASSERT_FALSE(put_reads.empty());
  EXPECT_EQ(put_reads[0], 4 * 256u);  // the extent's read-back, whole; the commit's follow
  const std::vector<uint8_t> tail(v.m.bytes.begin() + 5 * 256 + 1000,
                                  v.m.bytes.begin() + 9 * 256);
  EXPECT_EQ(tail, std::vector<uint8_t>(24, 0));
}

}  // namespace
