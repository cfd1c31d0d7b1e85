// The steps every file writer of the volume shares: the checks and the slot
// before any block is chosen, and the write and commit once one is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/volume.h"

/// Where a new version of a file goes, but for its blocks.
struct PutTarget {
  uint16_t parent;
  uint8_t name[NAME_BYTES];  // validated, zero-padded
  int slot;                  // the file's own slot, or the lowest free one
  bool replaces;             // the slot holds the file's current version
  uint32_t blocks;           // blocks the new version takes
};

/// Checks vol, size and path, and picks the slot, reading nothing from the
/// medium: VOL_OK, VOL_ERR_INVALID (no volume, a size over FILE_MAX, a bad
/// path or name), VOL_ERR_NOT_FOUND or VOL_ERR_NOT_DIR (a directory on the
/// way), VOL_ERR_IS_DIR (the name is a directory) or VOL_ERR_NO_SPACE (a new
/// name and no free slot).
int put_target(const Volume* vol, const char* path, size_t size, PutTarget* out);
/// Writes the data over the target's blocks from start (free in both copies
/// as they stand), zero-padded, reads them back, syncs, and commits the slot
/// pointing at them: VOL_OK or VOL_ERR_IO.
int put_store(Volume* vol, const PutTarget& target, uint16_t start, const uint8_t* data,
              size_t size);
