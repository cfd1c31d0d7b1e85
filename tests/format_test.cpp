// Making an empty volume: the exact bytes, the order of the writes, and what
// a failure part-way leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands/ftv2.h"
#include "common/le.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"
#include "volume/format.h"
#include "volume/volume.h"

namespace {

// Mounts through a fresh backend and returns only the result code, so a test can ask what state a
// failed format left.
int mount_medium(MemMedium* m) {
  Backend b = mem_backend(m);
  Volume vol;
  return vol_mount(&vol, &b);
}

// Checks the half-open range from..to, so an empty range passes. Callers must keep to within the
// size of v.
bool zero_range(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::all_of(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to),
                     [](uint8_t x) { return x == 0; });
}

TEST(FormatImage, TenKiBOnANewImageHasExactBytes) {
  TempDir dir;
  // The image does not exist yet: format creates it, and its size must come out as exactly 10 x
  // 1024 bytes.
  const RunResult r = run_quivet({"--image", "new.img", "format", "10"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "formatted FTV2: 10 KiB\n");
  EXPECT_EQ(r.err, "");
  const std::vector<uint8_t> img = read_bytes(dir.file("new.img"));
  ASSERT_EQ(img.size(), 10240u);

  // Superblock, field by field; checksum 0x780B makes its words sum to 0.
  const std::span<const uint8_t> sb(img.data(), 256);
  EXPECT_EQ(std::string(img.begin(), img.begin() + 4), "FTV2");
  const uint16_t words[] = {2, 0x780B, 40, 1, 1, 39, 1, 5, 256};
  // Nine little-endian words fill bytes 4 to 21, which is why the zero check after this starts at
  // 22.
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(le16_get(sb, 4 + 2 * i), words[i]) << i;
  EXPECT_TRUE(zero_range(img, 22, 256));

  for (const uint32_t at : {META_A_OFFSET, META_B_OFFSET}) {
    SCOPED_TRACE(at);
    const std::span<const uint8_t> mb(img.data() + at, 512);
    EXPECT_EQ(std::string(img.begin() + at, img.begin() + at + 4), "DIR2");
    EXPECT_EQ(le16_get(mb, 4), 0);       // generation
    // With generation 0 and no entries, only the magic adds to the sum: 0x4944 + 0x3252 = 0x7B96,
    // and 0x846A brings that to 0x10000, which is 0 in 16 bits.
    EXPECT_EQ(le16_get(mb, 6), 0x846A);  // checksum
    EXPECT_TRUE(zero_range(img, at + 8, at + 512));
  }
  // The data area starts at 256 + 2 x 512 = 1280, the first byte of block 5.
  EXPECT_TRUE(zero_range(img, 1280, img.size()));
  // Ties the fixture to the real command's output, so tests built on Fixture::formatted start from
  // what format writes.
  EXPECT_EQ(img, Fixture::formatted(10).bytes());

  const RunResult info = run_quivet({"--image", "new.img", "info"}, dir.path());
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out,
            "transport:      image\n"
            "filesystem:     FTV2\n"
            "capacity:       10240 bytes (10 KiB, 40 x 256-byte blocks)\n"
            "generation:     0\n"
            "active metadata: blocks 1-2\n"
            "files:          0\n"
            "directories:    0\n");
}

TEST(FormatImage, LargerImageKeepsItsTail) {
  TempDir dir;
  // The old contents are a pattern rather than zeros, so a byte wrongly erased past 8 KiB would
  // show. The size is given as 0x8 to cover hexadecimal input.
  const std::vector<uint8_t> old = pattern(32768, 13, 5);
  write_bytes(dir.file("big.img"), old);
  const RunResult r = run_quivet({"--image", "big.img", "format", "0x8"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "formatted FTV2: 8 KiB\n");
  const std::vector<uint8_t> img = read_bytes(dir.file("big.img"));
  ASSERT_EQ(img.size(), old.size());
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + 8192, Fixture::formatted(8).bytes().begin()));
  EXPECT_TRUE(std::equal(img.begin() + 8192, img.end(), old.begin() + 8192));
  const RunResult info = run_quivet({"--image", "big.img", "info"}, dir.path());
  // info must report the 32 blocks of the volume, not the 128 that the 32 KiB file could hold.
  EXPECT_NE(info.out.find("(8 KiB, 32 x"), std::string::npos) << info.out;
}

TEST(FormatImage, BadSizeLeavesNoNewImage) {
  TempDir dir;
  const RunResult r = run_quivet({"--image", "new.img", "format", "12"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A bad size is a failure with status 1 and its own message, not a usage error with 2, and the
  // image made for the run is still removed.
  EXPECT_EQ(r.err, "quivet: format size must be 8, 10, 16, 32 or 64 KiB\n");
  EXPECT_FALSE(file_exists(dir.file("new.img")));
}

TEST(Format, BadSizesAreRejectedBeforeAnyWrite) {
  for (const uint32_t kib : {0u, 7u, 9u, 12u, 48u, 65u, 128u}) {
    SCOPED_TRACE(kib);
    MemMedium m(65536, 0xEE);
    Backend b = mem_backend(&m);
    const std::string text = std::to_string(kib);
    // Covers both layers: the command, which parses text and prints the message, and vol_format
    // itself just after. The write and sync counts are read once both have run, so neither may
    // have touched the medium.
    const Captured c = capture_run([&] { return cmd_format(&b, text.c_str()); });
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "quivet: format size must be 8, 10, 16, 32 or 64 KiB\n");
    EXPECT_EQ(vol_format(&b, kib), VOL_ERR_INVALID);
    EXPECT_EQ(m.writes, 0);
    EXPECT_EQ(m.syncs, 0);
  }
  EXPECT_EQ(vol_format(nullptr, 10), VOL_ERR_INVALID);
}

TEST(Format, EveryGoodSizeMountsWithItsBlockCount) {
  for (const uint32_t kib : {8u, 10u, 16u, 32u, 64u}) {
    SCOPED_TRACE(kib);
    MemMedium m(65536, 0xEE);
    Backend b = mem_backend(&m);
    ASSERT_EQ(vol_format(&b, kib), VOL_OK);
    // kib erase chunks, the first read back, then copy A, copy B and the
    // superblock, each read back; a barrier after the first chunk, one before
    // the superblock, one at the end.
    EXPECT_EQ(m.writes, static_cast<int>(kib) + 3);
    EXPECT_EQ(m.reads, 4);
    EXPECT_EQ(m.syncs, 3);
    for (size_t i = 0; i < m.write_log.size(); ++i) {
      // For 8 KiB there are 11 writes: the first has no barrier before it, writes 2 to 10 have
      // one, and the superblock, last, has two. The third sync follows them all.
      const int barriers_before = i == 0 ? 0 : (i + 1 < m.write_log.size() ? 1 : 2);
      EXPECT_EQ(m.write_log[i].syncs_before, barriers_before) << "write " << i + 1;
    }
    EXPECT_EQ(m.bytes_written, kib * 1024 + 512 + 512 + 256);
    // Everything past the volume keeps its 0xEE fill; at 64 KiB the range is empty and passes
    // trivially.
    EXPECT_TRUE(std::all_of(m.bytes.begin() + kib * 1024, m.bytes.end(),
                            [](uint8_t x) { return x == 0xEE; }));
    Volume vol;
    ASSERT_EQ(vol_mount(&vol, &b), VOL_OK);
    EXPECT_EQ(vol.total_blocks, kib * 4);
  }
}

TEST(Format, EraseFailingAtThirdWriteLeavesNoVolume) {
  MemMedium m(Fixture::formatted(10).bytes());
  const std::vector<uint8_t> before = m.bytes;
  // Write numbers count from 1. Two 1 KiB chunks are erased before this one fails, so bytes 0 to
  // 2047 are zero and the rest keep their old contents.
  m.fail_write = 3;
  Backend b = mem_backend(&m);
  const Captured c = capture_run([&] { return cmd_format(&b, "10"); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "quivet: format: I/O error\n");
  EXPECT_EQ(m.writes, 3);  // nothing after the failing write
  EXPECT_EQ(m.reads, 1);  // the first chunk's read-back
  EXPECT_EQ(m.syncs, 1);  // the barrier after the first chunk
  EXPECT_TRUE(zero_range(m.bytes, 0, 2048));
  EXPECT_TRUE(std::equal(m.bytes.begin() + 2048, m.bytes.end(), before.begin() + 2048));
  // The superblock lies in the first chunk, so the old volume is already gone once that chunk is
  // erased.
  EXPECT_EQ(mount_medium(&m), VOL_ERR_NOT_VOLUME);
}

// Until the superblock is down the medium never mounts; a failed sync is
// still a failed format.
TEST(Format, LaterFailuresGiveIoError) {
  // A 0 leaves that kind of failure off. At 10 KiB the erase takes writes 1 to 10, so copy A is
  // write 11, copy B 12 and the superblock 13; another size would shift these numbers. In the last
  // row everything is already written when the sync fails, so the medium mounts although format
  // reports an error.
  const struct {
    const char* label;
    int fail_write, corrupt_read, fail_sync;
    int mount;
  } cases[] = {
      {"copy A write", 11, 0, 0, VOL_ERR_NOT_VOLUME},
      {"copy A read-back", 0, 1, 0, VOL_ERR_NOT_VOLUME},
      {"copy B write", 12, 0, 0, VOL_ERR_NOT_VOLUME},
      {"copy B read-back", 0, 2, 0, VOL_ERR_NOT_VOLUME},
      {"superblock write", 13, 0, 0, VOL_ERR_NOT_VOLUME},
      {"barrier after the first chunk", 0, 0, 1, VOL_ERR_NOT_VOLUME},
      {"barrier before the superblock", 0, 0, 2, VOL_ERR_NOT_VOLUME},
      {"final sync", 0, 0, 3, VOL_OK},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    MemMedium m(Fixture::formatted(10).bytes());
    m.fail_write = k.fail_write;
    m.corrupt_read = k.corrupt_read;
    m.fail_sync = k.fail_sync;
    Backend b = mem_backend(&m);
    EXPECT_EQ(vol_format(&b, 10), VOL_ERR_IO);
    // The injected failures are switched off first, so the mount result reflects what is on the
    // medium and not another simulated fault.
    m.fail_write = m.corrupt_read = m.fail_sync = 0;
    EXPECT_EQ(mount_medium(&m), k.mount);
  }
}

}  // namespace
