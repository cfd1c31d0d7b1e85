/*
 * Walks the active copy's slots in order, leaving read and checksum to vol_read_entry and reusing
 * one buffer.
 */
#include <cstring>
#include <vector>

#include "volume/read.h"

int vol_verify(const Volume* vol, VerifyReport report, void* ctx) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  std::vector<uint8_t> data;
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    const DirEntry& e = vol->active.entries[slot];
    if (e.type != ENTRY_FILE) continue;
    char name[NAME_BYTES] = {};
    // The last byte stays zero to end the string; report must copy the name to keep it.
    std::memcpy(name, e.name.data(), NAME_BYTES - 1);
    // The whole file in one read, as get reads it.
    const int result = vol_read_entry(vol, slot, &data);
    if (result != VOL_OK && result != VOL_ERR_CHECKSUM) return result;
    if (report != nullptr) report(ctx, VerifiedFile{name, e.size, result});
    if (result != VOL_OK) return result;
  }
  return VOL_OK;
}
