// The bodies of the folder's operations, run by mount/ops.cpp once
// mount_enter has prepared the mount; and what they share.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mount/fs.h"
#include "mount/handle.h"
#include "mount/tree.h"

/// The open file of a handle, or null (no handle, a directory's).
OpenFile* mount_handle_file(uint64_t fh);
/// The open file at place p of path: the one of that name, or the detached
/// one that FUSE knows by the hidden name path ends in.
OpenFile* mount_open_file_at(const MountFs* fs, const char* path, const Place& p);
/// Whether a file of size bytes as name in directory parent could be committed now.
bool mount_file_fits(MountFs* fs, uint16_t parent, const char* name, size_t size);
/// The file of slot whole into data: the bytes kept of it within the trust
/// window, else read from the medium and kept. A bad checksum is logged
/// under path and noted for mount_leave, which reads the head again. 0 or
/// -errno.
int mount_load_file(MountFs* fs, const char* path, int slot, std::vector<uint8_t>* data);
/// Loads the bytes of f, open but not loaded, from the entry it was opened
/// from, over the medium the guard checked: 0, or -EIO when the file is
/// foreign or detached, or its entry is not the one it was opened from;
/// or mount_load_file's failure. Nothing changes on failure.
int mount_load_open_file(MountFs* fs, OpenFile* f);
/// Slots that are in use, or that open files not yet on the medium will take.
uint32_t mount_slots_taken(const MountFs* fs);

int mount_do_getattr(MountFs* fs, const char* path, uint64_t fh, struct stat* st);
int mount_do_opendir(MountFs* fs, const char* path, uint64_t* fh);
int mount_do_readdir(MountFs* fs, uint64_t fh, MountFill fill, void* ctx);
int mount_do_statfs(MountFs* fs, struct statvfs* st);
int mount_do_open(MountFs* fs, const char* path, int flags, uint64_t* fh);
int mount_do_create(MountFs* fs, const char* path, int flags, uint64_t* fh);
int mount_do_read(MountFs* fs, uint64_t fh, char* buf, size_t size, off_t off);
int mount_do_write(MountFs* fs, uint64_t fh, const char* buf, size_t size, off_t off);
int mount_do_truncate(MountFs* fs, const char* path, uint64_t fh, off_t size);
/// checked: the guard's answer, which a commit that is due fails with.
int mount_do_flush(MountFs* fs, uint64_t fh, int checked);
int mount_do_fsync(MountFs* fs, uint64_t fh, int checked);
int mount_do_release(MountFs* fs, uint64_t fh, int checked);
int mount_do_unlink(MountFs* fs, const char* path);
int mount_do_mkdir(MountFs* fs, const char* path);
int mount_do_rmdir(MountFs* fs, const char* path);
int mount_do_rename(MountFs* fs, const char* from, const char* to, unsigned flags);
