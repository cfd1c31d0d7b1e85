/*
 * Reads one file out of the mounted volume, by path or by slot: the path form finds the slot and
 * hands over to the slot form, which loads the data and checks its sum.
 */
#include <new>

#include "volume/path.h"
#include "volume/read.h"

int vol_read_file(const Volume* vol, const char* path, std::vector<uint8_t>* out) {
  if (out == nullptr || vol == nullptr) return VOL_ERR_INVALID;
  int slot = -1;
  const int rc = path_find_entry(vol, path, &slot);
  return rc != VOL_OK ? rc : vol_read_entry(vol, slot, out);
}

int vol_read_entry(const Volume* vol, int slot, std::vector<uint8_t>* out) {
  if (vol == nullptr || out == nullptr || slot < 0 || slot >= ENTRY_SLOTS) return VOL_ERR_INVALID;
  const DirEntry& e = vol->active.entries[slot];
  if (e.type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  if (e.type != ENTRY_FILE) return VOL_ERR_NOT_FOUND;
  std::vector<uint8_t> buf;
  try {
    buf.resize(e.size);
  } catch (const std::bad_alloc&) {
    return VOL_ERR_IO;
  }
  if (e.size != 0 && backend_read(vol->backend, static_cast<uint32_t>(e.start) * BLOCK_SIZE,
                                  buf.data(), buf.size()) != 0) {
    return VOL_ERR_IO;
  }
  if (data_checksum(buf) != e.checksum) return VOL_ERR_CHECKSUM;
  // Swapped in only after the checksum matches, so *out keeps its old contents on any error.
  out->swap(buf);
  return VOL_OK;
}
