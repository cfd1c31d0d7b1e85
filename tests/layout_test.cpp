// The on-media records and checksum rules.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/fixture.h"
#include "volume/layout.h"

namespace {

TEST(Layout, EmptyMetaBlockChecksumIs0x846A) {
  Fixture f = Fixture::formatted(10);
  // The checksum is derived from the metadata contents, so a change to what formatting writes
  // there changes this constant too.
  EXPECT_EQ(f.a.checksum, 0x846A);
  const std::vector<uint8_t> img = f.bytes();
  // The 16-bit checksum is stored low byte first, so 0x846A lands as 6A then 84.
  EXPECT_EQ(img[META_A_OFFSET + 6], 0x6A);
  EXPECT_EQ(img[META_A_OFFSET + 7], 0x84);
  EXPECT_EQ(word_sum(std::span<const uint8_t>(img.data(), 256)), 0);
}

// The word sums of a superblock and of a metadata block whose bytes are set
// one by one, against sums worked out by hand. The last word of each is not
// zero (a reserved word, a free slot's stale bytes), so a sum that stops one
// word short is seen.
TEST(Layout, WordSumsOfBytesSetOneByOneAreTheSumsWorkedOutByHand) {
  SuperblockBytes sb{};
  sb[0] = 'F', sb[1] = 'T', sb[2] = 'V', sb[3] = '2';  // words 0x5446, 0x3256
  sb[4] = 2;                                           // version
  sb[8] = 64;                                          // total_blocks
  sb[10] = 1, sb[12] = 1;
  sb[14] = 63;  // last_block
  sb[16] = 1;
  sb[18] = 5;               // data_start
  sb[21] = 1;               // block_size 0x0100
  sb[254] = 0x12, sb[255] = 0x34;  // the last word, 0x3412
  // 0x5446 + 0x3256 + 2 + 64 + 1 + 1 + 63 + 1 + 5 + 0x100 + 0x3412 = 0xBC37,
  // and 0x10000 - 0xBC37 = 0x43C9.
  EXPECT_EQ(word_sum(sb), 0xBC37);
  Superblock s{};
  superblock_decode(sb, &s);
  SuperblockBytes sealed{};
  superblock_seal(&s, sealed);
  EXPECT_EQ(s.checksum, 0x43C9);
  sb[6] = 0xC9, sb[7] = 0x43;
  EXPECT_EQ(sealed, sb);
  EXPECT_EQ(word_sum(sb), 0);

  MetaBytes mb{};
  mb[0] = 'D', mb[1] = 'I', mb[2] = 'R', mb[3] = '2';  // words 0x4944, 0x3252
  mb[4] = 0x34, mb[5] = 0x12;                          // generation 0x1234
  mb[64] = 'a', mb[65] = 'b';  // slot 0: name "ab", the word 0x6261
  mb[78] = 5;                  // start
  mb[80] = 1, mb[81] = 1;      // size 257
  mb[82] = 0xFF;               // data checksum
  mb[84] = 1;                  // a file
  mb[510] = 0x78, mb[511] = 0x56;  // slot 15, free: stale bytes, the word 0x5678
  // 0x4944 + 0x3252 + 0x1234 + 0x6261 + 5 + 0x101 + 0xFF + 1 + 0x5678 =
  // 0x148A9, 0x48A9 modulo 0x10000; 0x10000 - 0x48A9 = 0xB757.
  EXPECT_EQ(word_sum(mb), 0x48A9);
  MetaBlock m{};
  meta_decode(mb, &m);
  MetaBytes meta_sealed{};
  meta_seal(&m, meta_sealed);
  EXPECT_EQ(m.checksum, 0xB757);
  mb[6] = 0x57, mb[7] = 0xB7;
  EXPECT_EQ(meta_sealed, mb);
  EXPECT_EQ(word_sum(mb), 0);
}

// Decode then encode gives back every byte, stale and reserved ones included.
TEST(Layout, RecordsRoundTripEveryByte) {
  // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 rng(42);
  MetaBytes raw{};
  SuperblockBytes sraw{};
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& x : raw) x = static_cast<uint8_t>(rng());
    for (uint8_t& x : sraw) x = static_cast<uint8_t>(rng());
    MetaBlock mb{};
    Superblock sb{};
    meta_decode(raw, &mb);
    superblock_decode(sraw, &sb);
    // The outputs start zeroed, so a byte the encoder skips stays 0 and differs from nearly any
    // random input.
    MetaBytes again{};
    SuperblockBytes sagain{};
    meta_encode(mb, again);
    superblock_encode(sb, sagain);
    ASSERT_EQ(again, raw);
    ASSERT_EQ(sagain, sraw);
  }
}

TEST(Layout, FieldsSitAtTheirOffsets) {
  MetaBytes raw{};
  raw[4] = 0x34;
  raw[5] = 0x12;                            // generation
  // Slots are 28 bytes each from byte 64, so slot 15 covers bytes 484 to 511.
  raw[64 + 28 * 15 + 14] = 0x09;            // slot 15 start
  raw[64 + 28 * 15 + 20] = ENTRY_DIR;       // slot 15 type
  raw[64 + 28 * 15 + 23] = 0x01;            // slot 15 parent high byte
  MetaBlock mb{};
  meta_decode(raw, &mb);
  EXPECT_EQ(mb.generation, 0x1234);
  EXPECT_EQ(mb.entries[15].start, 9);
  EXPECT_EQ(mb.entries[15].type, ENTRY_DIR);
  // Only the high byte is set, so the parent reads as 1 * 256.
  EXPECT_EQ(mb.entries[15].parent, 0x100);
}

TEST(Layout, ExtentLengthsAndOverlap) {
  // Even an empty file occupies one block.
  EXPECT_EQ(extent_blocks(0), 1u);
  EXPECT_EQ(extent_blocks(1), 1u);
  EXPECT_EQ(extent_blocks(256), 1u);
  EXPECT_EQ(extent_blocks(257), 2u);
  // 251 blocks hold 64256 bytes, so FILE_MAX lies between 64001 and that.
  EXPECT_EQ(extent_blocks(FILE_MAX), 251u);
  // The end is exclusive: 5 to 7 covers blocks 5 and 6, leaving 7 to the other extent.
  EXPECT_FALSE(extents_overlap(5, 7, 7, 9));  // touching
  EXPECT_TRUE(extents_overlap(5, 8, 7, 9));
  EXPECT_TRUE(extents_overlap(10, 11, 10, 12));
}

TEST(Layout, DataChecksumWrapsAt65536) {
  EXPECT_EQ(data_checksum({}), 0);
  const std::vector<uint8_t> ff(300, 0xFF);  // 300 * 255 = 76500
  // The byte sum keeps its low 16 bits, here 76500 - 65536 = 10964.
  EXPECT_EQ(data_checksum(ff), 76500 % 65536);
}

TEST(Layout, StrerrorCoversEveryCodeAndNothingElse) {
  EXPECT_STREQ(vol_strerror(0), "OK");
  EXPECT_STREQ(vol_strerror(VOL_ERR_IO), "I/O error");
  EXPECT_STREQ(vol_strerror(VOL_ERR_NO_SPACE), "no space / no free inode");
  EXPECT_STREQ(vol_strerror(VOL_ERR_CHECKSUM), "file checksum mismatch");
  EXPECT_STREQ(vol_strerror(VOL_ERR_CHANGED), "the medium changed since it was read");
  // Positive codes and unassigned negative ones share a fallback text.
  for (int code : {-13, 1, -100}) EXPECT_STREQ(vol_strerror(code), "unknown FTV2 error");
}

}  // namespace
