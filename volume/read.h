// The read-only file-system operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "volume/volume.h"

/// Lists the directory named by path, or the one file it names.
int vol_list(const Volume* vol, const char* path, EntryInfo* out, size_t capacity,
             size_t* out_count);
/// Reads a whole file into *out and tests its checksum; *out is left alone on
/// failure. A buffer that cannot be had gives VOL_ERR_IO.
int vol_read_file(const Volume* vol, const char* path, std::vector<uint8_t>* out);
/// Reads the whole file of one slot of the active copy into *out and tests
/// its checksum, whatever its stored name; *out is left alone on failure.
int vol_read_entry(const Volume* vol, int slot, std::vector<uint8_t>* out);

/// What vol_verify found for one file whose data it summed.
struct VerifiedFile {
  const char* name;  // the stored name up to its first zero byte, at most 13 bytes
  uint16_t size;     // bytes
  int result;        // VOL_OK, or VOL_ERR_CHECKSUM for the file the walk stops at
};
/// Hears of each file vol_verify has summed; ctx is the caller's own.
using VerifyReport = void (*)(void* ctx, const VerifiedFile& file);

/// Tests every file's checksum, slot order, stopping at the first bad one.
/// report (may be null) hears of every file summed, the bad one included;
/// a file whose data cannot be read is not reported.
int vol_verify(const Volume* vol, VerifyReport report, void* ctx);
