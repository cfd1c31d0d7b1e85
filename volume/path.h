// Path resolution and lookup over the active metadata copy. No I/O, no heap.
#pragma once

#include <cstdint>

#include "volume/volume.h"

/// Size of the work buffer a path is split in; the part after the leading
/// slashes must be shorter than this.
constexpr size_t PATH_WORK_BYTES = 256;
/// Longest leaf name this system writes.
constexpr size_t LEAF_MAX = 12;

/// A byte a leaf name may hold: an ASCII letter or digit (the C locale's
/// alphanumeric class), or one of "-", "." and "_".
constexpr bool path_leaf_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

/// Slot index (0..15) of the live entry of that name in directory parent, or -1.
int dir_lookup(const MetaBlock& mb, uint16_t parent, const char* name);
/// 1 when a live entry has directory dir as its parent, else 0.
int dir_has_entries(const MetaBlock& mb, uint16_t dir);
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
