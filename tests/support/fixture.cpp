/*
 * Builds volume images in two stages: the structs sb, a and b are edited freely, and bytes() later
 * encodes them over the start of the medium. File content goes straight into medium, while its
 * entry goes into the one metadata copy named by the caller. Checksums of the structs change only
 * in seal(), so an edit made after it reaches the image with the old sum, which is how a damaged
 * copy can be made.
 */
#include "tests/support/fixture.h"

#include <algorithm>

Fixture Fixture::formatted(uint32_t kib) {
  Fixture f;
  // Four blocks of 256 bytes to a KiB: 16 KiB gives 64 blocks, the last being 63.
  const auto total = static_cast<uint16_t>(kib * 4);
  f.medium.assign(kib * 1024, 0);
  f.sb.magic = {'F', 'T', 'V', '2'};
  f.sb.version = 2;
  f.sb.total_blocks = total;
  f.sb.one_a = 1;
  f.sb.one_b = 1;
  f.sb.last_block = static_cast<uint16_t>(total - 1);
  f.sb.one_c = 1;
  f.sb.data_start = DATA_START;
  f.sb.block_size = BLOCK_SIZE;
  f.a.magic = {'D', 'I', 'R', '2'};
  f.b = f.a;
  f.seal();
  return f;
}

DirEntry& Fixture::file(MetaBlock& copy, int slot, const std::string& name, uint16_t parent,
                        uint16_t start, const std::vector<uint8_t>& content) {
  DirEntry& e = copy.entries[slot];
  // Clearing the slot first leaves zero bytes after a name shorter than the old one.
  e = DirEntry{};
  std::copy_n(name.begin(), std::min(name.size(), NAME_BYTES), e.name.begin());
  e.type = ENTRY_FILE;
  e.parent = parent;
  e.start = start;
  e.size = static_cast<uint16_t>(content.size());
  e.checksum = data_checksum(content);
  const size_t at = static_cast<size_t>(start) * BLOCK_SIZE;
  if (medium.size() < at + content.size()) medium.resize(at + content.size(), 0);
  std::copy(content.begin(), content.end(), medium.begin() + at);
  return e;
}

DirEntry& Fixture::dir(MetaBlock& copy, int slot, const std::string& name, uint16_t parent) {
  DirEntry& e = copy.entries[slot];
  e = DirEntry{};
  std::copy_n(name.begin(), std::min(name.size(), NAME_BYTES), e.name.begin());
  e.type = ENTRY_DIR;
  e.parent = parent;
  return e;
}

void Fixture::seal() {
  // The encoded bytes are discarded; the call is made for the checksum it leaves in the struct.
  SuperblockBytes sbb{};
  superblock_seal(&sb, sbb);
  for (MetaBlock* m : {&a, &b}) {
    MetaBytes mbb{};
    meta_seal(m, mbb);
  }
}

std::vector<uint8_t> Fixture::bytes() const {
  std::vector<uint8_t> out = medium;
  // 1280 bytes are blocks 0-4, so the encoders below stay inside the buffer even for a tiny
  // medium.
  if (out.size() < 1280) out.resize(1280, 0);
  superblock_encode(sb, std::span<uint8_t, SUPERBLOCK_BYTES>(out.data(), SUPERBLOCK_BYTES));
  meta_encode(a, std::span<uint8_t, META_BYTES>(out.data() + META_A_OFFSET, META_BYTES));
  meta_encode(b, std::span<uint8_t, META_BYTES>(out.data() + META_B_OFFSET, META_BYTES));
  return out;
}

Fixture sample_tree() {
  Fixture f = Fixture::formatted(16);
  for (MetaBlock* c : {&f.a, &f.b}) {
    f.file(*c, 0, "one", ROOT_ID, 5, pattern(300));
    f.dir(*c, 1, "sub", ROOT_ID);
    f.file(*c, 3, "empty", ROOT_ID, 7, {});
    f.file(*c, 4, "two", ROOT_ID, 8, pattern(700, 3));
    f.file(*c, 5, "inner", 2, 11, pattern(5));
  }
  f.seal();
  return f;
}

std::vector<uint8_t> pattern(size_t size, uint8_t mul, uint8_t add) {
  std::vector<uint8_t> v(size);
  // Values wrap at 256: with the defaults, i = 37 gives 260, stored as 4.
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * mul + add);
  return v;
}
