// The folder's operations, as FUSE's high-level interface asks for them but
// on a MountFs and without FUSE, so that they run as well over a memory
// medium in a test as over a bridge under the kernel. Each enters through
// mount_enter and answers 0 (or a count) or -errno.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "mount/fs.h"
#include "mount/handle.h"

int mount_getattr(MountFs* fs, const char* path, uint64_t fh, struct stat* st);
int mount_opendir(MountFs* fs, const char* path, uint64_t* fh);
int mount_readdir(MountFs* fs, uint64_t fh, MountFill fill, void* ctx);
int mount_open(MountFs* fs, const char* path, int flags, uint64_t* fh);
int mount_create(MountFs* fs, const char* path, int flags, uint64_t* fh);
int mount_read(MountFs* fs, uint64_t fh, char* buf, size_t size, off_t off);
int mount_write(MountFs* fs, uint64_t fh, const char* buf, size_t size, off_t off);
/// By handle when fh is not 0, else by path.
int mount_truncate(MountFs* fs, const char* path, uint64_t fh, off_t size);
int mount_flush(MountFs* fs, uint64_t fh);
int mount_fsync(MountFs* fs, uint64_t fh);
int mount_release(MountFs* fs, uint64_t fh);
int mount_unlink(MountFs* fs, const char* path);
int mount_mkdir(MountFs* fs, const char* path);
int mount_rmdir(MountFs* fs, const char* path);
/// flags: 0 or RENAME_NOREPLACE.
int mount_rename(MountFs* fs, const char* from, const char* to, unsigned flags);
int mount_statfs(MountFs* fs, struct statvfs* st);
/// chmod, chown and utimens: FTV2 keeps no modes, owners or times.
int mount_set_attr(MountFs* fs);
/// Symbolic and hard links, device nodes, extended attributes: err.
int mount_refuse(MountFs* fs, int err);
/// The end of the mount: settles what waits and commits every open file
/// that holds changes, logging each. 0, or -1 when a change was lost.
int mount_unmount(MountFs* fs);
