/*
 * Converts the superblock and the metadata block between structs and their little-endian bytes,
 * computes the checksums and turns error codes into text. Decoding and encoding copy values as
 * they stand, judge nothing and keep the reserved bytes, so a record survives the round trip.
 * Sealing makes a record's word sum zero, and it has to come after the last edit to any field.
 */
#include "volume/layout.h"

#include <algorithm>

#include "common/le.h"

void superblock_decode(std::span<const uint8_t, SUPERBLOCK_BYTES> in, Superblock* out) {
  std::copy_n(in.begin() + SB_MAGIC, 4, out->magic.begin());
  out->version = le16_get(in, SB_VERSION);
  out->checksum = le16_get(in, SB_CHECKSUM);
  out->total_blocks = le16_get(in, SB_TOTAL_BLOCKS);
  out->one_a = le16_get(in, SB_ONE_A);
  out->one_b = le16_get(in, SB_ONE_B);
  out->last_block = le16_get(in, SB_LAST_BLOCK);
  out->one_c = le16_get(in, SB_ONE_C);
  out->data_start = le16_get(in, SB_DATA_START);
  out->block_size = le16_get(in, SB_BLOCK_SIZE);
  std::copy_n(in.begin() + SB_RESERVED, out->reserved.size(), out->reserved.begin());
}

void superblock_encode(const Superblock& sb, std::span<uint8_t, SUPERBLOCK_BYTES> out) {
  std::copy(sb.magic.begin(), sb.magic.end(), out.begin() + SB_MAGIC);
  le16_put(out, SB_VERSION, sb.version);
  le16_put(out, SB_CHECKSUM, sb.checksum);
  le16_put(out, SB_TOTAL_BLOCKS, sb.total_blocks);
  le16_put(out, SB_ONE_A, sb.one_a);
  le16_put(out, SB_ONE_B, sb.one_b);
  le16_put(out, SB_LAST_BLOCK, sb.last_block);
  le16_put(out, SB_ONE_C, sb.one_c);
  le16_put(out, SB_DATA_START, sb.data_start);
  le16_put(out, SB_BLOCK_SIZE, sb.block_size);
  std::copy(sb.reserved.begin(), sb.reserved.end(), out.begin() + SB_RESERVED);
}

void dir_entry_decode(std::span<const uint8_t, DIR_ENTRY_BYTES> in, DirEntry* out) {
  std::copy_n(in.begin() + DE_NAME, NAME_BYTES, out->name.begin());
  out->start = le16_get(in, DE_START);
  out->size = le16_get(in, DE_SIZE);
  out->checksum = le16_get(in, DE_CHECKSUM);
  out->type = le16_get(in, DE_TYPE);
  out->parent = le16_get(in, DE_PARENT);
  std::copy_n(in.begin() + DE_RESERVED, out->reserved.size(), out->reserved.begin());
}

void dir_entry_encode(const DirEntry& e, std::span<uint8_t, DIR_ENTRY_BYTES> out) {
  std::copy(e.name.begin(), e.name.end(), out.begin() + DE_NAME);
  le16_put(out, DE_START, e.start);
  le16_put(out, DE_SIZE, e.size);
  le16_put(out, DE_CHECKSUM, e.checksum);
  le16_put(out, DE_TYPE, e.type);
  le16_put(out, DE_PARENT, e.parent);
  std::copy(e.reserved.begin(), e.reserved.end(), out.begin() + DE_RESERVED);
}

void meta_decode(std::span<const uint8_t, META_BYTES> in, MetaBlock* out) {
  std::copy_n(in.begin() + MB_MAGIC, 4, out->magic.begin());
  out->generation = le16_get(in, MB_GENERATION);
  out->checksum = le16_get(in, MB_CHECKSUM);
  std::copy_n(in.begin() + MB_RESERVED, out->reserved.size(), out->reserved.begin());
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    // Entry k begins k * DIR_ENTRY_BYTES past MB_ENTRIES; first<> turns the run-time subspan into
    // the fixed-length span that the entry decoder takes.
    dir_entry_decode(in.subspan(MB_ENTRIES + k * DIR_ENTRY_BYTES).first<DIR_ENTRY_BYTES>(),
                     &out->entries[k]);
  }
}

void meta_encode(const MetaBlock& mb, std::span<uint8_t, META_BYTES> out) {
  std::copy(mb.magic.begin(), mb.magic.end(), out.begin() + MB_MAGIC);
  le16_put(out, MB_GENERATION, mb.generation);
  le16_put(out, MB_CHECKSUM, mb.checksum);
  std::copy(mb.reserved.begin(), mb.reserved.end(), out.begin() + MB_RESERVED);
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    dir_entry_encode(mb.entries[k],
                     out.subspan(MB_ENTRIES + k * DIR_ENTRY_BYTES).first<DIR_ENTRY_BYTES>());
  }
}

uint16_t word_sum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // Writing the bound as i + 1 keeps empty input from wrapping below zero and leaves a lone last
  // byte out of the sum: bytes 01 02 03 count as the one word 0x0201.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += le16_get(bytes, i);
  return static_cast<uint16_t>(sum);
}

namespace {

// Word 3 (bytes 6-7) is the checksum in both records: with it zeroed, store
// the negated sum of the rest there.
uint16_t seal_bytes(std::span<uint8_t> out) {
  // A sum of 0x1234 stores 0xEDCC, and the two add up to 0x10000, which is 0 in 16 bits. A sum of
  // 0 gives 0x10000, which the cast makes 0.
  const auto sum = static_cast<uint16_t>(0x10000u - word_sum(out));
  le16_put(out, 6, sum);
  return sum;
}

}  // namespace

void superblock_seal(Superblock* sb, std::span<uint8_t, SUPERBLOCK_BYTES> out) {
  // The old checksum must be cleared before encoding, or seal_bytes would count it in the sum.
  // Afterwards struct and bytes carry the same new checksum.
  sb->checksum = 0;
  superblock_encode(*sb, out);
  sb->checksum = seal_bytes(out);
}

void meta_seal(MetaBlock* mb, std::span<uint8_t, META_BYTES> out) {
  mb->checksum = 0;
  meta_encode(*mb, out);
  mb->checksum = seal_bytes(out);
}

// Adds single bytes where word_sum adds pairs: 01 02 gives 3 here and 0x0201 there. Empty data
// gives 0.
uint16_t data_checksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

// Rounds up: 256 bytes take 1 block, 257 take 2. An empty file still takes 1, so its start block
// belongs to it alone.
uint32_t extent_blocks(uint32_t size) { return size == 0 ? 1 : (size + BLOCK_SIZE - 1) / BLOCK_SIZE; }

// The strings are literals that the caller must not free; the info tests compare some of them word
// for word.
const char* vol_strerror(int code) {
  switch (code) {
    case VOL_OK: return "OK";
    case VOL_ERR_IO: return "I/O error";
    case VOL_ERR_NOT_VOLUME: return "not an FTV2 volume";
    case VOL_ERR_CORRUPT: return "corrupt FTV2 metadata";
    case VOL_ERR_NOT_FOUND: return "not found";
    case VOL_ERR_EXISTS: return "already exists";
    case VOL_ERR_NO_SPACE: return "no space / no free inode";
    case VOL_ERR_INVALID: return "invalid argument or name";
    case VOL_ERR_IS_DIR: return "is a directory";
    case VOL_ERR_NOT_DIR: return "not a directory";
    case VOL_ERR_NOT_EMPTY: return "directory not empty";
    case VOL_ERR_CHECKSUM: return "file checksum mismatch";
    case VOL_ERR_CHANGED: return "the medium changed since it was read";
    default: return "unknown FTV2 error";
  }
}
