// The folder's operations: what each file-system call on the mount does to
// the volume.
#pragma once

#include <fuse.h>

/// The operation table; every operation finds its MountFs in the FUSE
/// context's private data.
const fuse_operations* mount_operations();
