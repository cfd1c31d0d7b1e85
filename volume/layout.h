// The FTV2 format: geometry, on-media records, checksums and result codes.
//
// Records are decoded from and encoded to their exact bytes; every byte of a
// record (stale bytes of free slots and reserved fields included) has a field,
// so a decode followed by an encode gives back the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t BLOCK_SIZE = 256;
constexpr int ENTRY_SLOTS = 16;
constexpr uint16_t DATA_START = 5;
constexpr uint32_t FILE_MAX = 64256;  // 251 blocks, the data area of a 64 KiB volume
constexpr uint16_t ROOT_ID = 0;

constexpr uint16_t ENTRY_FREE = 0;
constexpr uint16_t ENTRY_FILE = 1;
constexpr uint16_t ENTRY_DIR = 2;

constexpr size_t SUPERBLOCK_BYTES = 256;
constexpr size_t META_BYTES = 512;
constexpr size_t DIR_ENTRY_BYTES = 28;
constexpr size_t NAME_BYTES = 14;
constexpr uint32_t SUPERBLOCK_OFFSET = 0;
constexpr uint32_t META_A_OFFSET = 256;  // blocks 1-2
constexpr uint32_t META_B_OFFSET = 768;  // blocks 3-4
/// The superblock and both metadata copies: what a mount reads.
constexpr size_t VOL_HEAD_BYTES = META_B_OFFSET + META_BYTES;
static_assert(VOL_HEAD_BYTES == 1280);

/// One of the five volume sizes: 8, 10, 16, 32 or 64 KiB (4 blocks per KiB).
constexpr bool vol_size_kib_valid(uint32_t kib) {
  return kib == 8 || kib == 10 || kib == 16 || kib == 32 || kib == 64;
}

// Superblock field offsets.
constexpr size_t SB_MAGIC = 0, SB_VERSION = 4, SB_CHECKSUM = 6, SB_TOTAL_BLOCKS = 8,
                 SB_ONE_A = 10, SB_ONE_B = 12, SB_LAST_BLOCK = 14, SB_ONE_C = 16,
                 SB_DATA_START = 18, SB_BLOCK_SIZE = 20, SB_RESERVED = 22;
static_assert(SB_RESERVED + 234 == SUPERBLOCK_BYTES);

// MetaBlock field offsets.
constexpr size_t MB_MAGIC = 0, MB_GENERATION = 4, MB_CHECKSUM = 6, MB_RESERVED = 8,
                 MB_ENTRIES = 64;
static_assert(MB_RESERVED + 56 == MB_ENTRIES);
static_assert(MB_ENTRIES + ENTRY_SLOTS * DIR_ENTRY_BYTES == META_BYTES);

// DirEntry field offsets.
constexpr size_t DE_NAME = 0, DE_START = 14, DE_SIZE = 16, DE_CHECKSUM = 18, DE_TYPE = 20,
                 DE_PARENT = 22, DE_RESERVED = 24;
static_assert(DE_NAME + NAME_BYTES == DE_START);
static_assert(DE_RESERVED + 4 == DIR_ENTRY_BYTES);

/// Block 0.
struct Superblock {
  std::array<uint8_t, 4> magic;  // "FTV2"
  uint16_t version;              // 2
  uint16_t checksum;             // makes the 128 words sum to 0
  uint16_t total_blocks;         // 32, 40, 64, 128 or 256
  uint16_t one_a;                // offset 10, always 1
  uint16_t one_b;                // offset 12, always 1
  uint16_t last_block;           // total_blocks - 1
  uint16_t one_c;                // offset 16, always 1
  uint16_t data_start;           // 5
  uint16_t block_size;           // 256
  std::array<uint8_t, 234> reserved;
};

/// One of the 16 entry slots of a metadata copy.
struct DirEntry {
  std::array<uint8_t, NAME_BYTES> name;  // zero-padded; byte 13 always zero
  uint16_t start;                        // file: first block; directory: 0
  uint16_t size;                         // file: bytes; directory: 0
  uint16_t checksum;                     // file: data checksum
  uint16_t type;                         // ENTRY_FREE, ENTRY_FILE or ENTRY_DIR
  uint16_t parent;                       // directory id of the holder, 0..16
  std::array<uint8_t, 4> reserved;
};

/// One metadata copy (blocks 1-2 or 3-4).
struct MetaBlock {
  std::array<uint8_t, 4> magic;  // "DIR2"
  uint16_t generation;           // commit counter, wraps at 65536
  uint16_t checksum;             // makes the 256 words sum to 0
  std::array<uint8_t, 56> reserved;
  std::array<DirEntry, ENTRY_SLOTS> entries;
};

/// Listing record built from one slot; the name is always terminated.
struct EntryInfo {
  char name[NAME_BYTES];
  uint16_t start;
  uint16_t size;
  uint16_t checksum;
  uint16_t type;
  uint16_t parent;
  uint16_t id;  // slot index + 1
};
static_assert(sizeof(EntryInfo) == 26);

using SuperblockBytes = std::array<uint8_t, SUPERBLOCK_BYTES>;
using MetaBytes = std::array<uint8_t, META_BYTES>;

void superblock_decode(std::span<const uint8_t, SUPERBLOCK_BYTES> in, Superblock* out);
void superblock_encode(const Superblock& sb, std::span<uint8_t, SUPERBLOCK_BYTES> out);
void meta_decode(std::span<const uint8_t, META_BYTES> in, MetaBlock* out);
void meta_encode(const MetaBlock& mb, std::span<uint8_t, META_BYTES> out);
void dir_entry_decode(std::span<const uint8_t, DIR_ENTRY_BYTES> in, DirEntry* out);
void dir_entry_encode(const DirEntry& e, std::span<uint8_t, DIR_ENTRY_BYTES> out);

/// Sum of the little-endian 16-bit words of bytes (an even count), mod 65536.
uint16_t word_sum(std::span<const uint8_t> bytes);
/// Sets the checksum word so that the encoded block sums to 0, and leaves
/// the encoded bytes in out.
void superblock_seal(Superblock* sb, std::span<uint8_t, SUPERBLOCK_BYTES> out);
void meta_seal(MetaBlock* mb, std::span<uint8_t, META_BYTES> out);
/// Sum of the bytes as unsigned 8-bit values, mod 65536.
uint16_t data_checksum(std::span<const uint8_t> bytes);
/// Blocks a file of this size owns: 1 for size 0, else ceil(size / 256).
uint32_t extent_blocks(uint32_t size);
/// Half-open block ranges [a, b) and [c, d) share a block.
constexpr bool extents_overlap(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a < d && c < b;
}

/// What a volume operation answers. Every operation returns it as an int,
/// so a front end may pass it on, or compare it, as a plain number.
enum VolResult : int {
  VOL_OK = 0,
  VOL_ERR_IO = -1,
  VOL_ERR_NOT_VOLUME = -2,
  VOL_ERR_CORRUPT = -3,
  VOL_ERR_NOT_FOUND = -4,
  VOL_ERR_EXISTS = -5,
  VOL_ERR_NO_SPACE = -6,
  VOL_ERR_INVALID = -7,
  VOL_ERR_IS_DIR = -8,
  VOL_ERR_NOT_DIR = -9,
  VOL_ERR_NOT_EMPTY = -10,
  VOL_ERR_CHECKSUM = -11,
  VOL_ERR_CHANGED = -12,  // the medium no longer holds what was read from it
};

/// The message of a result code; "unknown FTV2 error" for any other value.
const char* vol_strerror(int code);
