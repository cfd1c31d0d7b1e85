#include "mount/ops.h"

#include "mount/commit.h"
#include "mount/enter.h"
#include "mount/handlers.h"

// Every operation: mount_enter first, then its body, which neither checks
// the medium nor settles a removal itself; an operation that may load a
// file's bytes ends in mount_leave. A flush, fsync or release runs its
// body whatever the check answered: a check that failed is its commit's
// failure, told as the commit tells it, and the last release lets its
// file go in any case.

int mount_getattr(MountFs* fs, const char* path, uint64_t fh, struct stat* st) {
  const int rc = mount_enter(fs, OP_GETATTR);
  return rc != 0 ? rc : mount_do_getattr(fs, path, fh, st);
}

int mount_opendir(MountFs* fs, const char* path, uint64_t* fh) {
  const int rc = mount_enter(fs, OP_OPENDIR);
  return rc != 0 ? rc : mount_do_opendir(fs, path, fh);
}

int mount_readdir(MountFs* fs, uint64_t fh, MountFill fill, void* ctx) {
  const int rc = mount_enter(fs, OP_READDIR);
  return rc != 0 ? rc : mount_do_readdir(fs, fh, fill, ctx);
}

int mount_open(MountFs* fs, const char* path, int flags, uint64_t* fh) {
  const int rc = mount_enter(fs, mount_open_op(flags));
  return mount_leave(fs, rc != 0 ? rc : mount_do_open(fs, path, flags, fh));
}

int mount_create(MountFs* fs, const char* path, int flags, uint64_t* fh) {
  const int rc = mount_enter(fs, OP_CREATE);
  return mount_leave(fs, rc != 0 ? rc : mount_do_create(fs, path, flags, fh));
}

int mount_read(MountFs* fs, uint64_t fh, char* buf, size_t size, off_t off) {
  const int rc = mount_enter(fs, OP_READ, fh);
  return mount_leave(fs, rc != 0 ? rc : mount_do_read(fs, fh, buf, size, off));
}

int mount_write(MountFs* fs, uint64_t fh, const char* buf, size_t size, off_t off) {
  const int rc = mount_enter(fs, mount_write_op(fh, off, size), fh);
  return mount_leave(fs, rc != 0 ? rc : mount_do_write(fs, fh, buf, size, off));
}

int mount_truncate(MountFs* fs, const char* path, uint64_t fh, off_t size) {
  const int rc = mount_enter(fs, mount_truncate_op(size), fh, path);
  return mount_leave(fs, rc != 0 ? rc : mount_do_truncate(fs, path, fh, size));
}

int mount_flush(MountFs* fs, uint64_t fh) {
  return mount_do_flush(fs, fh, mount_enter(fs, OP_FLUSH, fh));
}

int mount_fsync(MountFs* fs, uint64_t fh) {
  return mount_do_fsync(fs, fh, mount_enter(fs, OP_FSYNC, fh));
}

int mount_release(MountFs* fs, uint64_t fh) {
  return mount_do_release(fs, fh, mount_enter(fs, OP_RELEASE, fh));
}

int mount_unlink(MountFs* fs, const char* path) {
  const int rc = mount_enter(fs, OP_UNLINK);
  return rc != 0 ? rc : mount_do_unlink(fs, path);
}

int mount_mkdir(MountFs* fs, const char* path) {
  const int rc = mount_enter(fs, OP_MKDIR);
  return rc != 0 ? rc : mount_do_mkdir(fs, path);
}

int mount_rmdir(MountFs* fs, const char* path) {
  const int rc = mount_enter(fs, OP_RMDIR);
  return rc != 0 ? rc : mount_do_rmdir(fs, path);
}

int mount_rename(MountFs* fs, const char* from, const char* to, unsigned flags) {
  const int rc = mount_enter(fs, OP_RENAME, 0, to);
  return rc != 0 ? rc : mount_do_rename(fs, from, to, flags);
}

int mount_statfs(MountFs* fs, struct statvfs* st) {
  const int rc = mount_enter(fs, OP_STATFS);
  return rc != 0 ? rc : mount_do_statfs(fs, st);
}

// The gate's 0 is the whole answer: a chmod that passes reports success and changes nothing.
int mount_set_attr(MountFs* fs) { return mount_enter(fs, OP_ATTR); }

int mount_refuse(MountFs* fs, int err) {
  const int rc = mount_enter(fs, OP_REFUSED);
  // err is a positive errno value, negated here; an error from the gate comes before it.
  return rc != 0 ? rc : -err;
}

int mount_unmount(MountFs* fs) { return mount_commit_all(fs, mount_enter(fs, OP_UNMOUNT)); }
