// The one way into the folder's operations. What each operation needs
// before it runs (a read-only mount refusing it, the removal that waits
// settled, the medium checked as far as it must be, an open file's bytes
// loaded) is declared once, in a table, and done here in one fixed order:
// refuse, check, settle, load. These are all the medium checks there are,
// with the one after a file found off its checksum (mount_leave): no body
// checks the medium, and the head is read at most once per operation.
#pragma once

#include <sys/types.h>

#include <cstddef>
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
  OP_WRITE,       // a write that leaves some of the file's bytes as they are
  OP_WRITE_OVER,  // a write from byte 0 over every byte the file has
  OP_TRUNCATE,    // to size 0, by path or by handle
  OP_TRUNCATE_KEEP,  // to another size, which keeps bytes of the file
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
  OP_MISMATCH,    // not an operation: a file's bytes found off their checksum
  OP_COUNT
};

/// The open operation that flags (an open's or a create's) ask for.
MountOp mount_open_op(int flags);
/// The write operation of size bytes at off on the handle fh.
MountOp mount_write_op(uint64_t fh, off_t off, size_t size);
/// The truncation to size.
MountOp mount_truncate_op(off_t size);
/// Prepares fs for op: 0, or the -errno the operation must answer (-EROFS,
/// -EIO, or a load's). fh: the handle, for OP_FLUSH, OP_FSYNC and
/// OP_RELEASE, whose commit needs the medium checked, and for the reads,
/// writes and truncations, whose file may need its bytes loaded. path: for
/// OP_RENAME, the target path, whose waiting removal the rename's own
/// commit settles; for a truncation by path, its path, whose open file may
/// need its bytes loaded.
int mount_enter(MountFs* fs, MountOp op, uint64_t fh = 0, const char* path = nullptr);
/// After an operation's body, which answered rc: when a file's bytes were
/// found off their checksum and the operation has not read the head, it is
/// read now, so that a cartridge swapped within the trust window is found
/// before the next operation. rc, unchanged.
int mount_leave(MountFs* fs, int rc);
