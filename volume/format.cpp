#include "volume/format.h"

#include <array>

#include "volume/layout.h"

namespace {

MetaBytes empty_meta_bytes() {
  MetaBlock mb{};
  mb.magic = {'D', 'I', 'R', '2'};
  MetaBytes raw{};
  meta_seal(&mb, raw);
  return raw;
}

SuperblockBytes superblock_bytes(uint16_t total_blocks) {
  Superblock sb{};
  sb.magic = {'F', 'T', 'V', '2'};
  sb.version = 2;
  sb.total_blocks = total_blocks;
  sb.one_a = 1;
  sb.one_b = 1;
  sb.last_block = static_cast<uint16_t>(total_blocks - 1);
  sb.one_c = 1;
  sb.data_start = DATA_START;
  sb.block_size = BLOCK_SIZE;
  SuperblockBytes raw{};
  superblock_seal(&sb, raw);
  return raw;
}

}  // namespace

uint32_t vol_format_traffic(uint32_t size_kib) {
  // The erase with its first chunk read back, then both copies and the
  // superblock written and read back.
  return size_kib * 1024 + FORMAT_CHUNK + 2 * (2 * META_BYTES + SUPERBLOCK_BYTES);
}

int vol_format(Backend* b, uint32_t size_kib) {
  if (b == nullptr || !vol_size_kib_valid(size_kib)) return VOL_ERR_INVALID;
  const uint32_t bytes = size_kib * 1024;

  // Block 0 is zero from the first write until the superblock goes down last,
  // so an interrupted format never leaves something that mounts. A disk may
  // keep any subset of unsynced writes, hence two barriers: the first chunk
  // (old superblock and both old copies) is read back and durable before any
  // other block is erased, so old metadata never survives over erased files,
  // not even on a medium that answered that chunk as written without storing
  // it; and the erase and both new copies are durable before the superblock
  // is written. The later chunks are not read back: they only clear blocks
  // that the new volume's metadata does not name.
  static constexpr std::array<uint8_t, FORMAT_CHUNK> zeros{};
  if (backend_write_verified_long(b, 0, zeros.data(), zeros.size()) != 0 || backend_sync(b) != 0) {
    return VOL_ERR_IO;
  }
  for (uint32_t at = FORMAT_CHUNK; at < bytes; at += FORMAT_CHUNK) {
    if (backend_write(b, at, zeros.data(), zeros.size()) != 0) return VOL_ERR_IO;
  }

  const MetaBytes meta = empty_meta_bytes();
  if (backend_write_verified(b, META_A_OFFSET, meta.data(), meta.size()) != 0) return VOL_ERR_IO;
  if (backend_write_verified(b, META_B_OFFSET, meta.data(), meta.size()) != 0) return VOL_ERR_IO;

  if (backend_sync(b) != 0) return VOL_ERR_IO;
  const SuperblockBytes sb = superblock_bytes(static_cast<uint16_t>(size_kib * 4));
  if (backend_write_verified(b, SUPERBLOCK_OFFSET, sb.data(), sb.size()) != 0) return VOL_ERR_IO;
  return backend_sync(b) == 0 ? VOL_OK : VOL_ERR_IO;
}
