#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "volume/name_print.h"
#include "volume/read.h"

int vol_verify(const Volume* vol, int verbose) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  for (const DirEntry& e : vol->active.entries) {
    if (e.type != ENTRY_FILE) continue;
    char name[NAME_SHOWN_MAX + 1] = {};
    std::memcpy(name, e.name.data(), NAME_SHOWN_MAX);
    // The whole file in one read, as get reads it.
    const std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[e.size == 0 ? 1 : e.size]);
    if (!data) return VOL_ERR_IO;
    const uint32_t offset = static_cast<uint32_t>(e.start) * BLOCK_SIZE;
    if (e.size != 0 && backend_read(vol->backend, offset, data.get(), e.size) != 0) {
      return VOL_ERR_IO;
    }
    const uint16_t sum = data_checksum(std::span<const uint8_t>(data.get(), e.size));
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

int cmd_verify(Backend* b) {
  Volume vol;
  int rc = mount_or_report(&vol, b);
  if (rc == VOL_OK) rc = vol_verify(&vol, 1);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: verify: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("FTV2 verify: OK\n");
  return 0;
}
