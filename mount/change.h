// The folder's changes of the medium, each one commit of the held volume.
// The open files and the inode numbers follow each change here, and a
// change that failed with an I/O error has the medium read afresh, so that
// the folder shows, and the next change builds on, what it really holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mount/fs.h"

/// Each as its vol_held_ operation, its result as -errno.
int mount_change_put(MountFs* fs, const char* path, const uint8_t* data, size_t size);
int mount_change_rename(MountFs* fs, int slot, const char* to, unsigned flags);
int mount_change_mkdir(MountFs* fs, const char* path);
int mount_change_remove(MountFs* fs, int slot);
/// Whether vol_held_put of size bytes at path would find room now.
bool mount_change_fits(const MountFs* fs, const char* path, size_t size);
