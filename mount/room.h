// Room for a file's commit. A new extent spares the blocks of both metadata
// copies, because the standby copy still describes the state before the
// last change. The folder may give those blocks back: once the active
// copy's tree has been committed unchanged, both copies describe the same
// files, and every block the active copy does not use is free.
#pragma once

#include <cstddef>
#include <cstdint>

struct MountFs;

/// Whether a file of size bytes fits in the longest run of blocks that the
/// active copy does not use: whether its commit could store it now.
bool mount_fits(const MountFs* fs, size_t size);
/// vol_put of the file at path, with the standby copy's blocks given back
/// and one more try when only they are in the way: 0 or -errno.
int mount_put(MountFs* fs, const char* path, const uint8_t* data, size_t size);
