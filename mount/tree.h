// The folder's paths on the mounted volume: each element of a path is a
// shown name, looked up in the active metadata copy one directory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volume/path.h"
#include "volume/volume.h"

/// Where a path (other than the root) leads.
struct Place {
  uint16_t parent;         // the directory that holds, or would hold, the leaf
  char name[NAME_BYTES];   // the leaf's stored name, zero-padded; empty when !named
  bool named;              // the leaf is the shown form of some stored name
  int slot;                // the slot of that entry in the active copy, or -1
};

/// The directory id of a path that names a directory ("/" is the root):
/// 0, -ENOENT, -ENOTDIR or -ENAMETOOLONG.
int mount_find_dir(const Volume* vol, const char* path, uint16_t* out_dir);
/// Resolves every directory on the way and looks the leaf up: 0 (the leaf
/// may still be absent: slot -1), -ENOENT or -ENOTDIR for the way, -EINVAL
/// for the root itself, -ENAMETOOLONG for an element over 12 characters
/// that names nothing (but for FUSE's hidden names).
int mount_find(const Volume* vol, const char* path, Place* out);
/// Subdirectories of directory dir.
uint32_t mount_subdirs(const MetaBlock& mb, uint16_t dir);

/// Room for a stored path: a slash, at most PATH_WORK_BYTES - 1 bytes, a terminator.
constexpr size_t STORED_PATH_BYTES = PATH_WORK_BYTES + 1;
/// The path of name in directory dir as the volume's own operations take
/// it, from the stored names; false when a stored name on the way holds a
/// slash or the path is too long for them.
bool mount_stored_path(const Volume* vol, uint16_t dir, const char* name,
                       char (&out)[STORED_PATH_BYTES]);

/// The last element of a path.
std::string_view mount_leaf_of(const char* path);
