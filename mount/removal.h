// The removal from the medium of an open file that FUSE moved away under a
// hidden name (it was unlinked, or a rename replaces it). The hidden name
// lives in memory only; the entry waits until the next operation, so that
// a rename replacing it frees it in its own single commit.
#pragma once

struct MountFs;

/// Removes the entry whose removal waits, if any, logging a failure.
void mount_settle_removal(MountFs* fs);
