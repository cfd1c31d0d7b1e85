// The read-only file-system operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/volume.h"

/// Lists the directory named by path, or the one file it names.
int vol_list(const Volume* vol, const char* path, EntryInfo* out, size_t capacity,
             size_t* out_count);
/// Reads a whole file and tests its checksum; the caller frees *out_buf (delete[]).
int vol_read_file(const Volume* vol, const char* path, uint8_t** out_buf, size_t* out_size);
/// Tests every file's checksum, slot order, stopping at the first bad one.
int vol_verify(const Volume* vol, int verbose);
