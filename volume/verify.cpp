#include <cstring>
#include <memory>
#include <new>

#include "volume/read.h"

int vol_verify(const Volume* vol, VerifyReport report, void* ctx) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  for (const DirEntry& e : vol->active.entries) {
    if (e.type != ENTRY_FILE) continue;
    char name[NAME_BYTES] = {};
    std::memcpy(name, e.name.data(), NAME_BYTES - 1);
    // The whole file in one read, as get reads it.
    const std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[e.size == 0 ? 1 : e.size]);
    if (!data) return VOL_ERR_IO;
    const uint32_t offset = static_cast<uint32_t>(e.start) * BLOCK_SIZE;
    if (e.size != 0 && backend_read(vol->backend, offset, data.get(), e.size) != 0) {
      return VOL_ERR_IO;
    }
    const uint16_t sum = data_checksum(std::span<const uint8_t>(data.get(), e.size));
    const int result = sum == e.checksum ? VOL_OK : VOL_ERR_CHECKSUM;
    if (report != nullptr) report(ctx, VerifiedFile{name, e.size, result});
    if (result != VOL_OK) return result;
  }
  return VOL_OK;
}
