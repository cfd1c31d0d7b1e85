// The folder's medium from the command line to a mounted volume, and back.
#pragma once

#include "mount/fs.h"
#include "mount/options.h"

/// Opens the medium the options name and mounts its volume into fs (zeroed
/// beforehand): 0, or 1 after the opener's or the mount's message on
/// standard error.
int mount_start(const MountOptions& opts, MountFs* fs);
/// Serves fs over an opened medium: fs->medium and fs->opened are set, the
/// rest is zero. A result of vol_mount; nothing is printed.
int mount_fs_start(MountFs* fs);
/// Closes the medium and frees every open file and the image path.
void mount_fs_finish(MountFs* fs);
