// The one way into the folder's operations. What each operation needs
// before it runs (a read-only mount refusing it, the removal that waits
// settled, the medium checked as far as it must be) is declared once, in
// a table, and done here in one fixed order: refuse, check, settle. These
// are all the medium checks there are: no body checks the medium, and the
// head is read at most once per operation.
#pragma once

#include <cstdint>

#include "mount/fs.h"

enum MountOp {
  OP_GETATTR,
  OP_OPENDIR,
  OP_READDIR,
  OP_OPEN_READ,   // an open that cannot change the file
  OP_OPEN_WRITE,  // O_WRONLY, O_RDWR, O_TRUNC or O_APPEND
  OP_CREATE,
  OP_READ,
  OP_WRITE,
  OP_TRUNCATE,    // by path or by handle
  OP_FLUSH,
  OP_FSYNC,
  OP_RELEASE,
  OP_UNLINK,
  OP_MKDIR,
  OP_RMDIR,
  OP_RENAME,
  OP_STATFS,
  OP_ATTR,        // chmod, chown, utimens: accepted, nothing stored
  OP_REFUSED,     // links, device nodes, extended attributes
  OP_UNMOUNT,     // the end of the mount, before the last commits
  OP_SETTLE,      // not an operation: the removal that waits, settled before one
  OP_COUNT
};

/// The open operation that flags (an open's or a create's) ask for.
MountOp mount_open_op(int flags);
/// Prepares fs for op: 0, or the -errno the operation must answer (-EROFS,
/// -EIO). fh: for OP_FLUSH, OP_FSYNC and OP_RELEASE, the handle, whose
/// commit needs the medium checked. rename_target: for OP_RENAME, the
/// target path, whose waiting removal the rename's own commit settles.
int mount_enter(MountFs* fs, MountOp op, uint64_t fh = 0, const char* rename_target = nullptr);
