// Mounting crafted media: superblock rules, metadata rules, the choice of the
// current copy, and the info command.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands/ftv2.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"
#include "volume/volume.h"

namespace {

// Builds FTV2 images in memory with Fixture, alters chosen fields, mounts the bytes and compares
// the result code, the decoded Volume and the reads made. Fields are edited first and seal() comes
// after, so that the intended fault is not hidden behind a wrong checksum; where the checksum
// itself is the subject, the seal is left out or the bytes are altered after it. The last tests
// put such images through the info command and check what it prints.
int mount_bytes(const std::vector<uint8_t>& bytes, Volume* vol, MemMedium* m) {
  *m = MemMedium(bytes);
  // The Backend ends with this call, so callers look only at what the mount has already decoded
  // into the Volume and at the counters in *m.
  Backend b = mem_backend(m);
  return vol_mount(vol, &b);
}

bool all_zero(const MetaBlock& mb) {
  MetaBytes raw{};
  meta_encode(mb, raw);
  return std::all_of(raw.begin(), raw.end(), [](uint8_t x) { return x == 0; });
}

// ---- superblock rules: each broken rule alone gives "not an FTV2 volume".

struct SuperCase {
  const char* label;
  void (*spoil)(Superblock&);
  bool reseal;  // false: the checksum stays as it was, so the word sum breaks
};

void PrintTo(const SuperCase& c, std::ostream* os) { *os << c.label; }

class MountSuperblock : public ::testing::TestWithParam<SuperCase> {};

TEST_P(MountSuperblock, BrokenRuleIsNotAVolume) {
  Fixture f = Fixture::formatted(10);
  GetParam().spoil(f.sb);
  // Sealing after the edit makes the word sum right again, so the refusal has to come from the
  // edited field and not from the checksum.
  if (GetParam().reseal) f.seal();
  Volume vol;
  MemMedium m;
  EXPECT_EQ(mount_bytes(f.bytes(), &vol, &m), VOL_ERR_NOT_VOLUME);
  EXPECT_EQ(m.reads, 1);  // the head only
  EXPECT_EQ(m.writes, 0);
}

// TotalBlocks48 moves last_block to 47 as well, so the last-block rule still holds and only the
// count is wrong. LastBlockIsTotal sets 40 where 40 blocks need 39.
INSTANTIATE_TEST_SUITE_P(
    Rules, MountSuperblock,
    ::testing::Values(
        SuperCase{"WordSum", [](Superblock& s) { s.reserved[100] = 1; }, false},
        SuperCase{"Magic", [](Superblock& s) { s.magic[3] = '3'; }, true},
        SuperCase{"Version", [](Superblock& s) { s.version = 3; }, true},
        SuperCase{"TotalBlocks48", [](Superblock& s) { s.total_blocks = 48, s.last_block = 47; },
                  true},
        SuperCase{"Word10", [](Superblock& s) { s.one_a = 0; }, true},
        SuperCase{"Word12", [](Superblock& s) { s.one_b = 2; }, true},
        SuperCase{"LastBlockIsTotal", [](Superblock& s) { s.last_block = s.total_blocks; }, true},
        SuperCase{"Word16", [](Superblock& s) { s.one_c = 0; }, true},
        SuperCase{"DataStart", [](Superblock& s) { s.data_start = 4; }, true},
        SuperCase{"BlockSize", [](Superblock& s) { s.block_size = 512; }, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Mount, AllZeroMediumIsNotAVolume) {
  Volume vol;
  MemMedium m;
  // A zeroed superblock passes the word sum, since its total is 0, so another rule such as the
  // magic has to refuse it.
  EXPECT_EQ(mount_bytes(std::vector<uint8_t>(10240, 0), &vol, &m), VOL_ERR_NOT_VOLUME);
}

TEST(Mount, ReservedSuperblockBytesAreNotExamined) {
  Fixture f = Fixture::formatted(32);
  // The filler still enters the word sum, so it has to be sealed in. The mount then keeps these
  // bytes as read.
  f.sb.reserved.fill(0xA5);
  f.seal();
  Volume vol;
  MemMedium m;
  ASSERT_EQ(mount_bytes(f.bytes(), &vol, &m), VOL_OK);
  EXPECT_EQ(vol.total_blocks, 128);
  EXPECT_EQ(vol.sb.reserved[0], 0xA5);
}

// ---- metadata rules: copy A carries the case, copy B is spoilt, so the mount
// succeeds exactly when copy A is valid.

struct MetaCase {
  const char* label;
  uint32_t kib;
  void (*build)(Fixture&, MetaBlock&);
  bool valid;
};

void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.label; }

std::vector<uint8_t> bytes_of(size_t n) { return pattern(n); }

class MountMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(MountMeta, CopyAValidity) {
  const MetaCase& c = GetParam();
  Fixture f = Fixture::formatted(c.kib);
  c.build(f, f.a);
  // Copy B gets a correct checksum in the seal below and fails on its magic alone, so it cannot
  // rescue the mount when copy A is invalid.
  f.b.magic[0] = 'X';
  f.seal();
  Volume vol;
  MemMedium m;
  const int rc = mount_bytes(f.bytes(), &vol, &m);
  if (c.valid) {
    ASSERT_EQ(rc, VOL_OK);
    EXPECT_EQ(vol.active_block, 1);
    EXPECT_EQ(vol.standby_block, 3);
    EXPECT_EQ(vol.standby_valid, 0);
  } else {
    EXPECT_EQ(rc, VOL_ERR_CORRUPT);
  }
  EXPECT_EQ(meta_valid(f.a, static_cast<uint16_t>(c.kib * 4)), c.valid ? 1 : 0);
}

void nest16(Fixture& f, MetaBlock& mb) {
  // A parent number is the slot plus one, and 0 is the root: d0 sits in the root, d1 names 1 (slot
  // 0), and d15 names 15 (slot 14), one chain through 16 slots.
  for (int k = 0; k < 16; ++k) f.dir(mb, k, "d" + std::to_string(k), static_cast<uint16_t>(k));
}

// Helper arguments run slot, name, parent, then start block and content for files. A 10 KiB volume
// has 40 blocks, with data in 5 to 39: 512 bytes from block 38 fill 38 and 39, while 513 would
// need block 40. Byte 13 of a name has to be zero, so 13 characters fit and 14 do not.
INSTANTIATE_TEST_SUITE_P(
    Rules, MountMeta,
    ::testing::Values(
        MetaCase{"Empty", 10, [](Fixture&, MetaBlock&) {}, true},
        MetaCase{"Magic", 10, [](Fixture&, MetaBlock& mb) { mb.magic = {'D', 'I', 'R', '1'}; },
                 false},
        MetaCase{"StaleFreeSlotIgnored", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   f.file(mb, 0, "real", 0, 5, bytes_of(300));
                   DirEntry& stale = f.file(mb, 3, "gone", 9, 5, bytes_of(900));
                   // Freeing the slot must switch off the checks on it: a name without its closing
                   // zero and parent 400 would both be refused in a used slot.
                   stale.type = ENTRY_FREE;
                   stale.name[13] = 'x';
                   stale.parent = 400;
                   stale.reserved = {1, 2, 3, 4};
                 },
                 true},
        MetaCase{"TypeThree", 10,
                 [](Fixture& f, MetaBlock& mb) { f.dir(mb, 2, "d", 0).type = 3; }, false},
        MetaCase{"EmptyName", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "", 0); }, false},
        MetaCase{"NameByte13Set", 10,
                 [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "abcdefghijklmn", 0); }, false},
        MetaCase{"ThirteenCharName", 10,
                 [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "abcdefghijklm", 0, 5, {}); },
                 true},
        MetaCase{"Parent17", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "d", 17); }, false},
        MetaCase{"ParentIsAFile", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // Slot 0 answers to parent number 1, so g points at a file. The two files sit
                   // in separate blocks, 5 and 6, which leaves the parent as the only fault.
                   f.file(mb, 0, "f", 0, 5, bytes_of(1));
                   f.file(mb, 1, "g", 1, 6, bytes_of(1));
                 },
                 false},
        MetaCase{"ParentIsFree", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 1, "d", 1); },
                 false},
        MetaCase{"ParentIsItself", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "d", 1); },
                 false},
        MetaCase{"TwoDirectoryCycle", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // Slot 0 points to number 2 (slot 1) and slot 1 back to number 1 (slot 0). Both
                   // parents are directories in use, so only following the chain shows that it
                   // never reaches 0.
                   f.dir(mb, 0, "a", 2);
                   f.dir(mb, 1, "b", 1);
                 },
                 false},
        MetaCase{"SixteenNestedDirs", 10, nest16, true},
        MetaCase{"FileInNestedDir", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // The chain runs from leaf to 3 (slot 2), then 5 (slot 4), then 0. Parents lie
                   // in higher slots than their children, so validity may not depend on slot
                   // order.
                   f.dir(mb, 4, "top", 0);
                   f.dir(mb, 2, "mid", 5);
                   f.file(mb, 0, "leaf", 3, 5, bytes_of(10));
                 },
                 true},
        MetaCase{"DirWithStart", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "d", 0).start = 5; },
                 false},
        MetaCase{"DirWithSize", 10, [](Fixture& f, MetaBlock& mb) { f.dir(mb, 0, "d", 0).size = 1; },
                 false},
        MetaCase{"FileMaxFits64K", 64,
                 [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "big", 0, 5, bytes_of(FILE_MAX)); },
                 true},
        MetaCase{"FileMaxPlusOne", 64,
                 [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "big", 0, 5, {}).size = FILE_MAX + 1; },
                 false},
        MetaCase{"StartFour", 10, [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "f", 0, 4, {}); },
                 false},
        MetaCase{"StartFive", 10, [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "f", 0, 5, {}); },
                 true},
        MetaCase{"StartAtTotal", 10, [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "f", 0, 40, {}); },
                 false},
        MetaCase{"EndsAtTotal", 10,
                 [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "f", 0, 38, bytes_of(512)); }, true},
        MetaCase{"EndsPastTotal", 10,
                 [](Fixture& f, MetaBlock& mb) { f.file(mb, 0, "f", 0, 38, bytes_of(513)); },
                 false},
        MetaCase{"TouchingExtents", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // 512 bytes take blocks 5 and 6, so the next file may begin at 7.
                   f.file(mb, 0, "a", 0, 5, bytes_of(512));
                   f.file(mb, 1, "b", 0, 7, bytes_of(10));
                 },
                 true},
        MetaCase{"SharedBlock", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // One byte more takes a third block, 5 to 7, and b begins at 7. The directory
                   // and the free slots in between check that files in distant slots are compared
                   // too.
                   f.file(mb, 0, "a", 0, 5, bytes_of(513));
                   f.dir(mb, 1, "d", 0);
                   f.file(mb, 9, "b", 0, 7, bytes_of(10));
                 },
                 false},
        MetaCase{"LaterFileOverlapsEarlier", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // 2560 bytes are 10 blocks, 12 to 21, which run over block 20 of a. A check
                   // that only asked whether the later file starts inside the earlier one would
                   // miss this.
                   f.file(mb, 0, "a", 0, 20, bytes_of(10));
                   f.file(mb, 5, "b", 0, 12, bytes_of(2560));
                 },
                 false},
        MetaCase{"EmptyFileOwnsItsBlock", 10,
                 [](Fixture& f, MetaBlock& mb) {
                   // An empty file still counts as one block, so block 10 would have two owners.
                   f.file(mb, 0, "empty", 0, 10, {});
                   f.file(mb, 1, "b", 0, 10, bytes_of(10));
                 },
                 false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Mount, WordSumOfCopyCoversEveryByte) {
  Fixture f = Fixture::formatted(10);
  // Reserved bytes have no required value but do enter the sum, so the same byte fails before the
  // seal and passes after it.
  f.a.reserved[55] = 1;  // not resealed
  EXPECT_EQ(meta_valid(f.a, 40), 0);
  f.seal();
  EXPECT_EQ(meta_valid(f.a, 40), 1);
}

// ---- which copy is current.

TEST(Mount, OneCopyBadMountsTheOtherWithZeroStandby) {
  for (const bool spoil_a : {true, false}) {
    SCOPED_TRACE(spoil_a ? "copy A bad" : "copy B bad");
    Fixture f = Fixture::formatted(10);
    f.a.generation = 4;
    f.b.generation = 3;
    f.seal();
    std::vector<uint8_t> img = f.bytes();
    // The flip comes after sealing and changes a low byte by 1, so the word sum of this copy is
    // off by 1 while the other copy stays whole.
    img[(spoil_a ? META_A_OFFSET : META_B_OFFSET) + 300] ^= 0x01;
    Volume vol;
    MemMedium m;
    ASSERT_EQ(mount_bytes(img, &vol, &m), VOL_OK);
    EXPECT_EQ(vol.active_block, spoil_a ? 3 : 1);
    EXPECT_EQ(vol.standby_block, spoil_a ? 1 : 3);
    // With copy A bad, the older copy B (3) is taken although A says 4: validity is decided before
    // age.
    EXPECT_EQ(vol.active.generation, spoil_a ? 3 : 4);
    EXPECT_EQ(vol.standby_valid, 0);
    EXPECT_TRUE(all_zero(vol.standby));
    EXPECT_EQ(m.writes, 0);  // nothing is repaired
  }
}

TEST(Mount, BothCopiesBadIsCorrupt) {
  Fixture f = Fixture::formatted(10);
  // Both copies are sealed with right checksums and fail on magic and on entry type. The
  // superblock is good, hence the corrupt result and not the one for a medium that is no volume.
  f.a.magic[0] = 0;
  f.b.entries[0].type = 7;
  f.seal();
  Volume vol;
  MemMedium m;
  EXPECT_EQ(mount_bytes(f.bytes(), &vol, &m), VOL_ERR_CORRUPT);
}

// One read of the superblock and both copies; when an image cannot give all
// 1280 bytes, the three parts are read one by one and each read that fails
// fails the mount, copy B's too while copy A is valid. A cartridge is never
// that short: its failed head read fails the mount at once.
TEST(Mount, OneHeadReadElseThreeReadsEachOfWhichCanFail) {
  const std::vector<uint8_t> good = Fixture::formatted(10).bytes();
  std::vector<uint8_t> text(500, 'x');
  // Superblock, copy A and copy B span bytes 0-255, 256-767 and 768-1279, so media of 200, 700 and
  // 1279 bytes fail at the first, second and third small read. The 500-byte text can supply a
  // superblock, which is refused before copy A is read.
  const struct {
    const char* name;
    std::vector<uint8_t> medium;
    // Number of the read that is made to fail, counting from 1; 0 injects no failure.
    int fail_read;
    bool cartridge;  // the medium is a bridge's cartridge
    int result;
    std::vector<size_t> reads;  // length of every read, in order
  } cases[] = {
      {"whole medium", good, 0, false, VOL_OK, {1280}},
      {"head read fails", good, 1, false, VOL_OK, {1280, 256, 512, 512}},
      {"copy B unreadable", {good.begin(), good.begin() + 1279}, 0, false, VOL_ERR_IO,
       {1280, 256, 512, 512}},
      {"copy A unreadable", {good.begin(), good.begin() + 700}, 0, false, VOL_ERR_IO,
       {1280, 256, 512}},
      {"superblock unreadable", {good.begin(), good.begin() + 200}, 0, false, VOL_ERR_IO,
       {1280, 256}},
      {"500 bytes of text", text, 0, false, VOL_ERR_NOT_VOLUME, {1280, 256}},
      {"whole cartridge", good, 0, true, VOL_OK, {1280}},
      {"cartridge head read fails", good, 1, true, VOL_ERR_IO, {1280}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemMedium m(c.medium);
    m.fail_read = c.fail_read;
    Backend b = mem_backend(&m);
    // Having this callback is what marks the backend as a cartridge, for which the fallback to
    // three reads is not tried.
    if (c.cartridge) b.bridge_info = [](void*, BridgeInfo*) { return 0; };
    Volume vol;
    EXPECT_EQ(vol_mount(&vol, &b), c.result);
    EXPECT_EQ(m.read_lens, c.reads);
  }
}

TEST(Mount, NullArgumentsAreInvalid) {
  MemMedium m(Fixture::formatted(10).bytes());
  Backend b = mem_backend(&m);
  Volume vol;
  EXPECT_EQ(vol_mount(nullptr, &b), VOL_ERR_INVALID);
  EXPECT_EQ(vol_mount(&vol, nullptr), VOL_ERR_INVALID);
  EXPECT_EQ(m.reads, 0);
}

struct GenerationCase {
  uint16_t a, b;
  bool b_current;
};

void PrintTo(const GenerationCase& c, std::ostream* os) { *os << "A " << c.a << " B " << c.b; }

class MountGeneration : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(MountGeneration, NewerBySerialArithmetic) {
  const GenerationCase& c = GetParam();
  Fixture f = Fixture::formatted(16);
  f.a.generation = c.a;
  f.b.generation = c.b;
  // A directory that only copy B holds shows which contents were chosen, which the generations
  // alone could not tell in the case where they are equal.
  f.dir(f.b, 0, "onlyinb", 0);
  f.seal();
  Volume vol;
  MemMedium m;
  ASSERT_EQ(mount_bytes(f.bytes(), &vol, &m), VOL_OK);
  EXPECT_EQ(vol.active_block, c.b_current ? 3 : 1);
  EXPECT_EQ(vol.standby_block, c.b_current ? 1 : 3);
  EXPECT_EQ(vol.active.generation, c.b_current ? c.b : c.a);
  EXPECT_EQ(vol.standby.generation, c.b_current ? c.a : c.b);
  EXPECT_EQ(vol.active.entries[0].type, c.b_current ? ENTRY_DIR : ENTRY_FREE);
  EXPECT_EQ(vol.standby.entries[0].type, c.b_current ? ENTRY_FREE : ENTRY_DIR);
  EXPECT_EQ(vol.standby_valid, 1);
}

// B is current when (B - A) modulo 65536 lies in 1 to 32767. From 65535 to 0 the difference is 1,
// so B wins across the wrap; at 32768 and on a tie A is kept.
INSTANTIATE_TEST_SUITE_P(Table, MountGeneration,
                         ::testing::Values(GenerationCase{7, 8, true}, GenerationCase{8, 7, false},
                                           GenerationCase{65535, 0, true},
                                           GenerationCase{0, 32767, true},
                                           GenerationCase{0, 32768, false},
                                           GenerationCase{5, 5, false}));

// ---- counting and the info command.

Fixture three_files_two_dirs() {
  Fixture f = Fixture::formatted(10);
  // One generation ahead makes copy B current. Copy A stays empty, so counting the wrong copy
  // would give zeros.
  f.b.generation = 1;
  f.dir(f.b, 0, "docs", 0);
  f.dir(f.b, 1, "sub", 1);
  f.file(f.b, 2, "a.txt", 0, 5, pattern(100));
  f.file(f.b, 4, "b.bin", 1, 6, pattern(600));
  f.file(f.b, 7, "c", 2, 9, {});
  DirEntry& stale = f.file(f.b, 9, "old", 0, 5, pattern(50));
  // The freed entry still names block 5, which a.txt owns; it must be neither counted nor treated
  // as an overlap.
  stale.type = ENTRY_FREE;
  f.seal();
  return f;
}

TEST(VolStats, CountsFilesAndDirsOfActiveCopy) {
  Volume vol;
  MemMedium m;
  ASSERT_EQ(mount_bytes(three_files_two_dirs().bytes(), &vol, &m), VOL_OK);
  uint16_t gen = 99;
  uint32_t files = 99;
  uint32_t dirs = 99;
  EXPECT_EQ(vol_stats(&vol, &gen, &files, &dirs), VOL_OK);
  EXPECT_EQ(gen, 1);
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(dirs, 2u);
  // Output pointers are optional: a null one is skipped.
  EXPECT_EQ(vol_stats(&vol, nullptr, nullptr, &dirs), VOL_OK);
  EXPECT_EQ(vol_stats(nullptr, &gen, &files, &dirs), VOL_ERR_INVALID);
}

TEST(Info, PrintsEveryLineOfTheCurrentCopy) {
  TempDir dir;
  write_bytes(dir.file("v.img"), three_files_two_dirs().bytes());
  const RunResult r = run_quivet({"--image", "v.img", "info"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "transport:      image\n"
            "filesystem:     FTV2\n"
            "capacity:       10240 bytes (10 KiB, 40 x 256-byte blocks)\n"
            "generation:     1\n"
            "active metadata: blocks 3-4\n"
            "files:          3\n"
            "directories:    2\n");
}

TEST(Info, MountFailuresPrintTheirMessageOnly) {
  TempDir dir;
  Fixture bad = Fixture::formatted(8);
  bad.a.magic[0] = 0;
  bad.b.magic[0] = 0;
  bad.seal();
  // zero.img and text.img can supply the 256-byte superblock and are refused for their content.
  // The 100 bytes of short.img cannot, which is an I/O error.
  write_bytes(dir.file("zero.img"), std::vector<uint8_t>(8192, 0));
  write_bytes(dir.file("corrupt.img"), bad.bytes());
  write_bytes(dir.file("short.img"), std::vector<uint8_t>(100, 0));
  write_bytes(dir.file("text.img"), std::vector<uint8_t>(500, 'x'));
  const struct {
    const char* image;
    const char* err;
  } cases[] = {{"zero.img", "quivet: not an FTV2 volume\n"},
               {"corrupt.img", "quivet: corrupt FTV2 metadata\n"},
               {"short.img", "quivet: I/O error\n"},
               {"text.img", "quivet: not an FTV2 volume\n"}};
  for (const auto& c : cases) {
    const RunResult r = run_quivet({"--image", c.image, "info"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.image;
    EXPECT_EQ(r.out, "") << c.image;
    EXPECT_EQ(r.err, c.err) << c.image;
  }
}

TEST(Info, NamelessBackendIsUnknown) {
  MemMedium m(Fixture::formatted(64).bytes());
  Backend b = mem_backend(&m);
  b.name = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(cmd_info(&b), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find('\n')), "transport:      unknown");
  EXPECT_NE(out.find("capacity:       65536 bytes (64 KiB, 256 x 256-byte blocks)\n"),
            std::string::npos);
}

}  // namespace
