/*
 * Bounds-checks a slot of the active copy, reads its data into a local buffer, and swaps that into
 * *out once the checksum matches.
 */
#include <new>

#include "volume/read.h"

int vol_read_entry(const Volume* vol, int slot, std::vector<uint8_t>* out) {
  if (vol == nullptr || out == nullptr || slot < 0 || slot >= ENTRY_SLOTS) return VOL_ERR_INVALID;
  const DirEntry& e = vol->active.entries[slot];
  if (e.type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  if (e.type != ENTRY_FILE) return VOL_ERR_NOT_FOUND;
  std::vector<uint8_t> data;
  try {
    data.resize(e.size);
  } catch (const std::bad_alloc&) {
    return VOL_ERR_IO;
  }
  // An empty file skips the backend, yet its checksum over zero bytes must still match.
  if (e.size != 0 && backend_read(vol->backend, static_cast<uint32_t>(e.start) * BLOCK_SIZE,
                                  data.data(), data.size()) != 0) {
    return VOL_ERR_IO;
  }
  if (data_checksum(data) != e.checksum) return VOL_ERR_CHECKSUM;
  out->swap(data);
  return VOL_OK;
}
