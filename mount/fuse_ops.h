// The FUSE glue: each callback of the operation table turns its arguments
// into a call of the folder's own operations (mount/ops.h).
#pragma once

#include <fuse.h>

/// The operation table; every operation finds its MountFs in the FUSE
/// context's private data.
const fuse_operations* mount_fuse_operations();
