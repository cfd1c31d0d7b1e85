// The removal from the medium of an open file that FUSE moved away under a
// hidden name (it was unlinked, or a rename replaces it). The hidden name
// lives in memory only; the entry waits until the next operation, so that
// a rename replacing it frees it in its own single commit.
#pragma once

#include "mount/fs.h"
#include "mount/tree.h"

/// Removes the entry whose removal waits, if any, logging a failure.
/// checked: the answer of the guard's check of the medium for it (0, or
/// the -errno the removal fails with).
void mount_settle_removal(MountFs* fs, int checked);
/// Whether the entry at place p is the one whose removal waits.
bool mount_removal_waits_at(const MountFs* fs, const Place& p);
