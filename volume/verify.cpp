#include <algorithm>
#include <array>
#include <cstring>

#include "volume/read.h"

int vol_verify(const Volume* vol, VerifyReport report, void* ctx) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  std::array<uint8_t, BLOCK_SIZE> piece{};
  for (const DirEntry& e : vol->active.entries) {
    if (e.type != ENTRY_FILE) continue;
    char name[NAME_BYTES] = {};
    std::memcpy(name, e.name.data(), NAME_BYTES - 1);
    uint32_t offset = static_cast<uint32_t>(e.start) * BLOCK_SIZE;
    uint32_t remaining = e.size;
    uint16_t sum = 0;
    while (remaining != 0) {
      const uint32_t len = std::min<uint32_t>(remaining, BLOCK_SIZE);
      if (backend_read(vol->backend, offset, piece.data(), len) != 0) return VOL_ERR_IO;
      sum = static_cast<uint16_t>(sum + data_checksum(std::span<const uint8_t>(piece.data(), len)));
      offset += len;
      remaining -= len;
    }
    const int result = sum == e.checksum ? VOL_OK : VOL_ERR_CHECKSUM;
    if (report != nullptr) report(ctx, VerifiedFile{name, e.size, result});
    if (result != VOL_OK) return result;
  }
  return VOL_OK;
}
