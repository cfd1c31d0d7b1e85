// Path resolution over the active metadata copy (the lookup by entry is
// lookup.h). No I/O, no heap.
#pragma once

#include <cstdint>

#include "volume/lookup.h"
#include "volume/volume.h"

/// Size of the work buffer a path is split in; the part after the leading
/// slashes must be shorter than this.
constexpr size_t PATH_WORK_BYTES = 256;

/// The listing record of one slot.
void entry_to_info(const DirEntry& e, int slot, EntryInfo* out);
/// Directory id named by path ("/" and "" are the root). VOL_OK, VOL_ERR_INVALID,
/// VOL_ERR_NOT_FOUND or VOL_ERR_NOT_DIR.
int path_resolve_dir(const Volume* vol, const char* path, uint16_t* out_dir);
/// Parent directory id and validated, zero-padded leaf name. VOL_OK, VOL_ERR_INVALID,
/// VOL_ERR_NOT_FOUND or VOL_ERR_NOT_DIR.
int path_split(const Volume* vol, const char* path, uint16_t* out_parent,
               uint8_t out_name[NAME_BYTES]);
/// Slot of the live entry path names. VOL_OK, the code of path_split, or
/// VOL_ERR_NOT_FOUND.
int path_find_entry(const Volume* vol, const char* path, int* out_slot);
