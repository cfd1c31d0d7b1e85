#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "volume/name_print.h"
#include "volume/read.h"

int vol_verify(const Volume* vol, int verbose) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  std::array<uint8_t, BLOCK_SIZE> piece{};
  for (const DirEntry& e : vol->active.entries) {
    if (e.type != ENTRY_FILE) continue;
    char name[NAME_SHOWN_MAX + 1] = {};
    std::memcpy(name, e.name.data(), NAME_SHOWN_MAX);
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
    const PrintableName shown = vol_printable_name(name);
    if (sum != e.checksum) {
      if (verbose) std::fprintf(stderr, "checksum FAIL: %s\n", shown.text);
      return VOL_ERR_CHECKSUM;
    }
    if (verbose) {
      std::fprintf(stderr, "checksum OK:   %s (%u bytes)\n", shown.text,
                   static_cast<unsigned>(e.size));
    }
  }
  return VOL_OK;
}
