// The read-only file-system operations and their command handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "volume/volume.h"

/// Lists the directory named by path, or the one file it names.
int vol_list(const Volume* vol, const char* path, EntryInfo* out, size_t capacity,
             size_t* out_count);
/// Reads a whole file and tests its checksum; the caller frees *out_buf (delete[]).
int vol_read_file(const Volume* vol, const char* path, uint8_t** out_buf, size_t* out_size);
/// Reads the whole file of one slot of the active copy into *out and tests
/// its checksum, whatever its stored name; *out is left alone on failure.
int vol_read_entry(const Volume* vol, int slot, std::vector<uint8_t>* out);
/// Tests every file's checksum, slot order, stopping at the first bad one.
int vol_verify(const Volume* vol, int verbose);

int cmd_ls(Backend* b, const char* path);
int cmd_get(Backend* b, const char* remote, const char* local);
int cmd_verify(Backend* b);
