#include "mount/fuse_ops.h"

#include <cerrno>

#include "mount/exit_line.h"
#include "mount/ops.h"

namespace {

MountFs* ctx_fs() { return static_cast<MountFs*>(fuse_get_context()->private_data); }

uint64_t handle_of(const fuse_file_info* fi) { return fi == nullptr ? 0 : fi->fh; }

// After every operation: how many files a signal would have to commit now.
int noted(int rc) {
  mount_exit_line_note(ctx_fs());
  return rc;
}

struct Filler {
  void* buf;
  fuse_fill_dir_t fill;
};

bool fill_name(void* ctx, const char* name, const struct stat* st) {
  const auto* f = static_cast<const Filler*>(ctx);
  return f->fill(f->buf, name, st, 0, static_cast<fuse_fill_dir_flags>(0)) == 0;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  return noted(mount_getattr(ctx_fs(), path, handle_of(fi), st));
}
int op_opendir(const char* path, fuse_file_info* fi) {
  return noted(mount_opendir(ctx_fs(), path, &fi->fh));
}
int op_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
  Filler f{buf, filler};
  return noted(mount_readdir(ctx_fs(), fi->fh, fill_name, &f));
}
int op_open(const char* path, fuse_file_info* fi) {
  return noted(mount_open(ctx_fs(), path, fi->flags, &fi->fh));
}
int op_create(const char* path, mode_t, fuse_file_info* fi) {
  return noted(mount_create(ctx_fs(), path, fi->flags, &fi->fh));
}
int op_read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  return noted(mount_read(ctx_fs(), fi->fh, buf, size, off));
}
int op_write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  return noted(mount_write(ctx_fs(), fi->fh, buf, size, off));
}
int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
  return noted(mount_truncate(ctx_fs(), path, handle_of(fi), size));
}
int op_flush(const char*, fuse_file_info* fi) { return noted(mount_flush(ctx_fs(), fi->fh)); }
int op_fsync(const char*, int, fuse_file_info* fi) { return noted(mount_fsync(ctx_fs(), fi->fh)); }
int op_release(const char*, fuse_file_info* fi) { return noted(mount_release(ctx_fs(), fi->fh)); }
int op_unlink(const char* path) { return noted(mount_unlink(ctx_fs(), path)); }
int op_mkdir(const char* path, mode_t) { return noted(mount_mkdir(ctx_fs(), path)); }
int op_rmdir(const char* path) { return noted(mount_rmdir(ctx_fs(), path)); }
int op_rename(const char* from, const char* to, unsigned int flags) {
  return noted(mount_rename(ctx_fs(), from, to, flags));
}
int op_statfs(const char*, struct statvfs* st) { return noted(mount_statfs(ctx_fs(), st)); }

// FTV2 keeps no modes, owners or times: changing them succeeds and changes
// nothing, so that cp -a, rsync -a, tar and touch work.
int op_chmod(const char*, mode_t, fuse_file_info*) { return noted(mount_set_attr(ctx_fs())); }
int op_chown(const char*, uid_t, gid_t, fuse_file_info*) { return noted(mount_set_attr(ctx_fs())); }
int op_utimens(const char*, const timespec[2], fuse_file_info*) {
  return noted(mount_set_attr(ctx_fs()));
}

int op_symlink(const char*, const char*) { return noted(mount_refuse(ctx_fs(), EPERM)); }
int op_link(const char*, const char*) { return noted(mount_refuse(ctx_fs(), EPERM)); }
int op_mknod(const char*, mode_t, dev_t) { return noted(mount_refuse(ctx_fs(), EPERM)); }
int op_setxattr(const char*, const char*, const char*, size_t, int) {
  return noted(mount_refuse(ctx_fs(), ENOTSUP));
}
int op_getxattr(const char*, const char*, char*, size_t) {
  return noted(mount_refuse(ctx_fs(), ENOTSUP));
}
int op_listxattr(const char*, char*, size_t) { return noted(mount_refuse(ctx_fs(), ENOTSUP)); }
int op_removexattr(const char*, const char*) { return noted(mount_refuse(ctx_fs(), ENOTSUP)); }

void* op_init(fuse_conn_info* conn, fuse_config* cfg) {
  // The folder's own inode numbers, which stay with an entry while it lives.
  cfg->use_ino = 1;
  // FUSE forgets an entry's node once the kernel does. A name can vanish
  // without FUSE's knowledge (a new file whose commit failed, a medium read
  // afresh), and a node FUSE remembered for it would abort FUSE at a
  // rename onto that name.
  cfg->remember = 0;
  // An open file that is unlinked or replaced keeps a hidden name in FUSE
  // until its last close, so that fstat and fchmod, which come without a
  // handle, still find it (the folder never lists that name).
  cfg->hard_remove = 0;
  cfg->nullpath_ok = 1;
  // Nothing cached by the kernel: a new file whose first commit failed is
  // gone at its last close, and the next open must not find it.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  // An O_TRUNC open arrives whole, not as a truncation (a commit) first.
  if ((conn->capable & FUSE_CAP_ATOMIC_O_TRUNC) != 0) conn->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  return fuse_get_context()->private_data;
}

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.getattr = op_getattr;
  ops.mknod = op_mknod;
  ops.mkdir = op_mkdir;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.symlink = op_symlink;
  ops.rename = op_rename;
  ops.link = op_link;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.truncate = op_truncate;
  ops.open = op_open;
  ops.read = op_read;
  ops.write = op_write;
  ops.statfs = op_statfs;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.setxattr = op_setxattr;
  ops.getxattr = op_getxattr;
  ops.listxattr = op_listxattr;
  ops.removexattr = op_removexattr;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.init = op_init;
  ops.create = op_create;
  ops.utimens = op_utimens;
  return ops;
}

const fuse_operations OPERATIONS = make_operations();

}  // namespace

const fuse_operations* mount_fuse_operations() { return &OPERATIONS; }
