// The folder's paths on the mounted volume: each element of a path is a
// shown name, looked up in the active metadata copy one directory at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volume/lookup.h"
#include "volume/name_print.h"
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
/// for the root itself, -ENAMETOOLONG for an element over 12 bytes when
/// stored (or over 12 characters when it is the shown form of no name)
/// that names nothing (but for FUSE's hidden names).
int mount_find(const Volume* vol, const char* path, Place* out);
/// Subdirectories of directory dir.
uint32_t mount_subdirs(const MetaBlock& mb, uint16_t dir);

/// A path as the folder shows it, for a message or a notice: the shown
/// names from the mount point down, joined by "/".
struct ShownPath {
  char text[(ENTRY_SLOTS + 1) * (NAME_SHOWN_MAX * 4 + 1)];
};
/// The shown path of name in directory dir ("notes/n2").
ShownPath mount_shown_path(const MetaBlock& mb, uint16_t dir, const char* name);

/// The last element of a path.
std::string_view mount_leaf_of(const char* path);
