#include "mount/ops.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "mount/fs.h"
#include "mount/log.h"
#include "mount/medium.h"
#include "mount/name.h"
#include "mount/removal.h"
#include "mount/room.h"
#include "mount/tree.h"
#include "volume/modify.h"
#include "volume/read.h"
#include "volume/write.h"

namespace {

MountFs* ctx_fs() { return static_cast<MountFs*>(fuse_get_context()->private_data); }

// The handle of an open directory is its id with this bit set, so that it is
// never taken for an open file (user-space pointers never have it).
constexpr uint64_t DIR_HANDLE = uint64_t{1} << 63;

OpenFile* handle_file(const fuse_file_info* fi) {
  if (fi == nullptr || (fi->fh & DIR_HANDLE) != 0) return nullptr;
  return reinterpret_cast<OpenFile*>(fi->fh);
}

std::string_view leaf_of(const char* path) {
  std::string_view p(path);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const size_t slash = p.rfind('/');
  return slash == p.npos ? p : p.substr(slash + 1);
}

void fill_common(const MountFs* fs, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = fs->uid;
  st->st_gid = fs->gid;
  st->st_atim = st->st_mtim = st->st_ctim = fs->started;
}

void fill_file(const MountFs* fs, size_t size, struct stat* st) {
  fill_common(fs, st);
  st->st_mode = S_IFREG | (fs->read_only ? 0444 : 0644);
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(size);
  // st_blocks counts 512-byte units; the file owns whole 256-byte blocks.
  st->st_blocks = (extent_blocks(static_cast<uint32_t>(size)) * BLOCK_SIZE + 511) / 512;
}

void fill_dir(const MountFs* fs, uint16_t id, struct stat* st) {
  fill_common(fs, st);
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2 + mount_subdirs(fs->vol.active, id);
}

// Slots in use on the medium.
uint32_t slots_used(const MountFs* fs) {
  uint32_t files = 0;
  uint32_t dirs = 0;
  vol_stats(&fs->vol, nullptr, &files, &dirs);
  return files + dirs;
}

// Slots that are in use, or that open files not yet on the medium will take.
uint32_t slots_taken(const MountFs* fs) {
  uint32_t n = slots_used(fs);
  for (const OpenFile* f : fs->files.list) {
    if (!f->detached && dir_lookup(fs->vol.active, f->parent, f->name) < 0) ++n;
  }
  return n;
}

// Whether the entry at place p, whose leaf ends path, may be written: its
// name is one a new entry may have, and the volume's own operations can
// reach it (at the path left in stored).
int writable_place(const MountFs* fs, const char* path, const Place& p,
                   char (&stored)[STORED_PATH_BYTES]) {
  const int rc = mount_new_name_check(leaf_of(path));
  if (rc != 0) return rc;
  return mount_stored_path(&fs->vol, p.parent, p.name, stored) ? 0 : -EINVAL;
}

// The place of a new entry at path: its parent exists and it may be written.
int find_new_place(const MountFs* fs, const char* path, Place* p,
                   char (&stored)[STORED_PATH_BYTES]) {
  const int rc = mount_find(&fs->vol, path, p);
  return rc != 0 ? rc : writable_place(fs, path, *p, stored);
}

// Reads the file of slot whole into data, logging a bad checksum.
int load_file(MountFs* fs, const char* path, int slot, std::vector<uint8_t>* data) {
  const int rc = vol_read_entry(&fs->vol, slot, data);
  mount_medium_exchanged(fs, rc != VOL_ERR_IO);
  if (rc == VOL_ERR_CHECKSUM || rc == VOL_ERR_IO) {
    mount_logf("quivet-mount: %s: %s\n", path, vol_strerror(rc));
  }
  return mount_errno(rc);
}

// Whether the folder may change the medium now: -EROFS on a read-only
// mount, -EIO when the medium is not the one the volume was read from.
int may_change(MountFs* fs) { return fs->read_only ? -EROFS : mount_before_change(fs); }
// The same for an operation whose writes come later (an open, a truncation
// of an open file), each checked then: need says what it needs now.
int may_start_change(MountFs* fs, MediumNeed need) {
  return fs->read_only ? -EROFS : mount_medium_ready(fs, need);
}

// A truncation starts a new version of the file.
int resize(OpenFile* f, off_t size) {
  if (size < 0) return -EINVAL;
  if (size > static_cast<off_t>(FILE_MAX)) return -EFBIG;
  if (static_cast<size_t>(size) != f->data.size()) {
    try {
      f->data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
    f->dirty = true;
  }
  f->emptied = size == 0;
  f->refused = false;
  return 0;
}

// The open file at place p of path: the one of that name, or the detached
// one that FUSE knows by the hidden name path ends in.
OpenFile* open_file_at(const MountFs* fs, const char* path, const Place& p) {
  if (p.named) return open_files_find(&fs->files, p.parent, p.name);
  return open_files_find_hidden(&fs->files, p.parent, leaf_of(path));
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  if (const int rc = mount_medium_ready(fs, MEDIUM_PRESENT); rc != 0) return rc;
  mount_settle_removal(fs);
  if (const OpenFile* f = handle_file(fi)) {
    fill_file(fs, f->data.size(), st);
    return 0;
  }
  if (path == nullptr) return -ENOENT;
  uint16_t dir = ROOT_ID;
  if (mount_find_dir(&fs->vol, path, &dir) == 0) {
    fill_dir(fs, dir, st);
    return 0;
  }
  Place p;
  const int rc = mount_find(&fs->vol, path, &p);
  if (rc != 0) return rc;
  if (const OpenFile* f = open_file_at(fs, path, p)) {
    fill_file(fs, f->data.size(), st);
    return 0;
  }
  if (p.slot < 0) return -ENOENT;
  fill_file(fs, fs->vol.active.entries[p.slot].size, st);
  return 0;
}

// An open directory is known by its id, which stays with it when it moves.
int op_opendir(const char* path, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  uint16_t dir = ROOT_ID;
  int rc = mount_medium_ready(fs, MEDIUM_RECENT);
  if (rc == 0) rc = mount_find_dir(&fs->vol, path, &dir);
  fi->fh = DIR_HANDLE | dir;
  return rc;
}

int op_readdir(const char*, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  const auto dir = static_cast<uint16_t>(fi->fh & ~DIR_HANDLE);
  // A directory removed while open lists as empty.
  if (dir != ROOT_ID && fs->vol.active.entries[dir - 1].type != ENTRY_DIR) return 0;
  const auto none = static_cast<fuse_fill_dir_flags>(0);
  filler(buf, ".", nullptr, 0, none);
  filler(buf, "..", nullptr, 0, none);
  char name[NAME_BYTES] = {};
  for (const DirEntry& e : fs->vol.active.entries) {
    if (e.type == ENTRY_FREE || e.parent != dir) continue;
    std::memcpy(name, e.name.data(), NAME_SHOWN_MAX);
    filler(buf, mount_shown_name(name).text, nullptr, 0, none);
  }
  // New files still open show before their first commit.
  for (const OpenFile* f : fs->files.list) {
    if (f->detached || f->parent != dir || dir_lookup(fs->vol.active, dir, f->name) >= 0) continue;
    filler(buf, mount_shown_name(f->name).text, nullptr, 0, none);
  }
  return 0;
}

// Opens the file at place p (on the medium, or open already) for fi.
int open_place(MountFs* fs, const char* path, const Place& p, fuse_file_info* fi) {
  const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = (fi->flags & O_TRUNC) != 0;
  if ((writing || truncating) && fs->read_only) return -EROFS;
  if (writing || truncating) {
    char stored[STORED_PATH_BYTES];
    const int rc = writable_place(fs, path, p, stored);
    if (rc != 0) return rc;
  }
  OpenFile* f = open_files_find(&fs->files, p.parent, p.name);
  // An empty file takes a block too: a truncation that no commit could store fails here.
  if (truncating && !mount_fits(fs, 0) &&
      (f != nullptr ? f->dirty || !f->data.empty()
                    : p.slot >= 0 && fs->vol.active.entries[p.slot].size != 0)) {
    return -ENOSPC;
  }
  if (f == nullptr) {
    if (p.slot < 0) return -ENOENT;
    if (fs->vol.active.entries[p.slot].type == ENTRY_DIR) return -EISDIR;
    std::vector<uint8_t> data;
    // A truncating open needs none of the old bytes.
    if (!truncating) {
      const int rc = load_file(fs, path, p.slot, &data);
      if (rc != 0) return rc;
    }
    f = open_files_add(&fs->files, p.parent, p.name);
    if (f == nullptr) return -ENOMEM;
    f->data.swap(data);
    f->dirty = truncating && fs->vol.active.entries[p.slot].size != 0;
  } else if (truncating) {
    f->dirty = f->dirty || !f->data.empty();
    f->data.clear();
  }
  if (truncating) resize(f, 0);
  ++f->opens;
  fi->fh = reinterpret_cast<uint64_t>(f);
  return 0;
}

int op_open(const char* path, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  const bool changing = (fi->flags & (O_ACCMODE | O_TRUNC)) != O_RDONLY;
  int rc = mount_medium_ready(fs, changing ? MEDIUM_WRITABLE : MEDIUM_RECENT);
  if (rc != 0) return rc;
  mount_settle_removal(fs);
  Place p;
  rc = mount_find(&fs->vol, path, &p);
  if (rc != 0) return rc;
  if (!p.named) return -ENOENT;
  return open_place(fs, path, p, fi);
}

// The place of a new entry at path, as create and mkdir need it: *exists
// tells whether an entry (or a new file still open) has that name already;
// a new one needs a free slot besides. writes_now: the change follows at
// once (mkdir); a new file is written only at its commit, checked then.
int prepare_new(MountFs* fs, const char* path, Place* p, char (&stored)[STORED_PATH_BYTES],
                bool* exists, bool writes_now) {
  mount_settle_removal(fs);
  int rc = writes_now ? may_change(fs) : may_start_change(fs, MEDIUM_WRITABLE);
  if (rc != 0) return rc;
  rc = find_new_place(fs, path, p, stored);
  if (rc != 0) return rc;
  *exists = p->slot >= 0 || open_files_find(&fs->files, p->parent, p->name) != nullptr;
  return !*exists && slots_taken(fs) >= static_cast<uint32_t>(ENTRY_SLOTS) ? -ENOSPC : 0;
}

int op_create(const char* path, mode_t, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  Place p;
  char stored[STORED_PATH_BYTES];
  bool exists = false;
  const int rc = prepare_new(fs, path, &p, stored, &exists, false);
  if (rc != 0) return rc;
  if (exists) return open_place(fs, path, p, fi);
  if (!mount_fits(fs, 0)) return -ENOSPC;
  OpenFile* f = open_files_add(&fs->files, p.parent, p.name);
  if (f == nullptr) return -ENOMEM;
  // Committed at its last close even when it stays empty, so touch makes an entry.
  f->dirty = true;
  f->emptied = true;
  f->opens = 1;
  fi->fh = reinterpret_cast<uint64_t>(f);
  return 0;
}

int op_read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  const OpenFile* f = handle_file(fi);
  if (f == nullptr) return -EBADF;
  if (off < 0 || static_cast<size_t>(off) >= f->data.size()) return 0;
  const size_t n = std::min(size, f->data.size() - static_cast<size_t>(off));
  std::memcpy(buf, f->data.data() + off, n);
  return static_cast<int>(n);
}

// A write stores what fits below the size limit (the next one gets EFBIG),
// and is refused with ENOSPC when it would leave the file larger than any
// run of blocks its commit could take: every program reports that error,
// while a failure at the last close may reach no one.
int op_write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  OpenFile* f = handle_file(fi);
  if (f == nullptr) return -EBADF;
  if (off < 0) return -EINVAL;
  if (size == 0) return 0;
  if (static_cast<uint64_t>(off) >= FILE_MAX) return -EFBIG;
  size = std::min(size, static_cast<size_t>(FILE_MAX - static_cast<uint64_t>(off)));
  const size_t end = static_cast<size_t>(off) + size;
  if (!f->detached && !mount_fits(ctx_fs(), std::max(end, f->data.size()))) {
    f->refused = true;
    return -ENOSPC;
  }
  if (end > f->data.size()) {
    try {
      f->data.resize(end);
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
  }
  std::memcpy(f->data.data() + off, buf, size);
  f->dirty = true;
  f->emptied = false;
  return static_cast<int>(size);
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  if (const int rc = may_start_change(fs, MEDIUM_PRESENT); rc != 0) return rc;
  if (OpenFile* f = handle_file(fi)) return resize(f, size);
  Place p;
  int rc = mount_find(&fs->vol, path, &p);
  if (rc != 0) return rc;
  if (OpenFile* f = open_file_at(fs, path, p)) return resize(f, size);
  if (p.slot < 0) return -ENOENT;
  if (fs->vol.active.entries[p.slot].type == ENTRY_DIR) return -EISDIR;
  rc = mount_new_name_check(leaf_of(path));
  if (rc != 0) return rc;
  // No handle will close this change: it is committed at once.
  OpenFile f{};
  f.parent = p.parent;
  std::memcpy(f.name, p.name, NAME_BYTES);
  if (size != 0) {
    rc = load_file(fs, path, p.slot, &f.data);
    if (rc != 0) return rc;
  }
  f.dirty = size == 0 && fs->vol.active.entries[p.slot].size != 0;
  rc = resize(&f, size);
  return rc != 0 ? rc : mount_commit(fs, &f);
}

// Every close commits, but an empty state that no byte has followed yet:
// a shell opens its redirect's file on a spare descriptor, moves it and
// closes the spare before the command writes.
int op_flush(const char*, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  OpenFile* f = handle_file(fi);
  if (f == nullptr) return -EBADF;
  return f->emptied && !f->refused ? 0 : mount_commit(fs, f);
}

int op_fsync(const char*, int, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  OpenFile* f = handle_file(fi);
  return f == nullptr ? -EBADF : mount_commit(fs, f);
}

// The last release commits what the file still holds: an empty state no
// flush committed, and writes that came after the last flush (a mapping's
// write-back at munmap). No caller hears of a failure: it is logged, and
// the medium keeps the file's previous state.
int op_release(const char*, fuse_file_info* fi) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  OpenFile* f = handle_file(fi);
  if (f == nullptr || --f->opens > 0) return 0;
  mount_commit_or_log(fs, f);
  open_files_drop(&fs->files, f);
  return 0;
}

int op_unlink(const char* path) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  if (const int rc = may_change(fs); rc != 0) return rc;
  // FUSE removes a hidden name at the last close: it was never on the medium.
  if (open_files_hidden_name(leaf_of(path))) return 0;
  Place p;
  const int rc = mount_find(&fs->vol, path, &p);
  if (rc != 0) return rc;
  OpenFile* f = p.named ? open_files_find(&fs->files, p.parent, p.name) : nullptr;
  if (p.slot >= 0) {
    if (fs->vol.active.entries[p.slot].type == ENTRY_DIR) return -EISDIR;
    const int removed = mount_after_change(fs, vol_remove_entry(&fs->vol, p.slot));
    if (removed != 0) return removed;
  } else if (f == nullptr) {
    return -ENOENT;
  }
  if (f != nullptr) f->detached = true;
  return 0;
}

int op_mkdir(const char* path, mode_t) {
  MountFs* fs = ctx_fs();
  Place p;
  char stored[STORED_PATH_BYTES];
  bool exists = false;
  const int rc = prepare_new(fs, path, &p, stored, &exists, true);
  if (rc != 0) return rc;
  return exists ? -EEXIST : mount_after_change(fs, vol_mkdir(&fs->vol, stored));
}

int op_rmdir(const char* path) {
  MountFs* fs = ctx_fs();
  mount_settle_removal(fs);
  if (const int rc = may_change(fs); rc != 0) return rc;
  Place p;
  const int rc = mount_find(&fs->vol, path, &p);
  if (rc != 0) return rc;
  if (p.slot < 0) return -ENOENT;
  if (fs->vol.active.entries[p.slot].type != ENTRY_DIR) return -ENOTDIR;
  if (open_files_in_dir(&fs->files, static_cast<uint16_t>(p.slot + 1))) return -ENOTEMPTY;
  return mount_after_change(fs, vol_remove_entry(&fs->vol, p.slot));
}

// FUSE moves an open file that is unlinked, or that a rename replaces, to
// a hidden name until its last close. That name stays in memory: the file
// is detached at once, so nothing of it reaches the medium, and its entry
// there waits for the next operation (a rename replacing it frees it in the
// same commit).
int hide_open_file(MountFs* fs, const char* from, const char* to) {
  mount_settle_removal(fs);
  if (const int rc = may_change(fs); rc != 0) return rc;
  Place src;
  const int rc = mount_find(&fs->vol, from, &src);
  if (rc != 0) return rc;
  OpenFile* f = src.named ? open_files_find(&fs->files, src.parent, src.name) : nullptr;
  const std::string_view hidden = leaf_of(to);
  if (f == nullptr || hidden.size() >= HIDDEN_NAME_BYTES) return -ENOENT;
  f->detached = true;
  std::memcpy(f->hidden, hidden.data(), hidden.size());
  f->hidden[hidden.size()] = '\0';
  if (src.slot >= 0) {
    PendingRemoval& r = fs->files.removal;
    r.set = true;
    r.parent = src.parent;
    std::memcpy(r.name, src.name, NAME_BYTES);
  }
  return 0;
}

// Whether the entry at place p is the one whose removal waits.
bool removal_waits_at(const MountFs* fs, const Place& p) {
  const PendingRemoval& r = fs->files.removal;
  return r.set && p.named && r.parent == p.parent && std::strncmp(r.name, p.name, NAME_BYTES) == 0;
}

// The file FUSE hid for a rename that then failed is the file of its name
// again, and its entry stays.
void unhide_waiting(MountFs* fs) {
  PendingRemoval& r = fs->files.removal;
  for (OpenFile* f : fs->files.list) {
    if (f->detached && f->hidden[0] != '\0' && f->parent == r.parent &&
        std::strncmp(f->name, r.name, NAME_BYTES) == 0) {
      f->detached = false;
    }
  }
  r.set = false;
}

// Renames the entry at from to to in one commit.
int rename_entry(MountFs* fs, const char* from, const char* to, unsigned int flags) {
  int rc = may_change(fs);
  if (rc != 0) return rc;
  Place src;
  rc = mount_find(&fs->vol, from, &src);
  if (rc != 0) return rc;
  OpenFile* moving = src.named ? open_files_find(&fs->files, src.parent, src.name) : nullptr;
  if (src.slot < 0 && moving == nullptr) return -ENOENT;
  Place dst;
  char to_stored[STORED_PATH_BYTES];
  rc = find_new_place(fs, to, &dst, to_stored);
  if (rc != 0) return rc;
  if (src.parent == dst.parent && std::strcmp(src.name, dst.name) == 0) return 0;

  OpenFile* replaced = open_files_find(&fs->files, dst.parent, dst.name);
  if (replaced != nullptr && dst.slot < 0) {
    // The target is a new file not yet on the medium: it is only replaced here.
    if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
    if (src.slot >= 0 && fs->vol.active.entries[src.slot].type == ENTRY_DIR) return -ENOTDIR;
  }
  // A new file reaches the medium first, so that the rename is one change there.
  if (src.slot < 0) {
    rc = mount_commit(fs, moving);
    if (rc != 0) return rc;
  }
  // The entry is taken by its slot, so that a stored name outside the rules
  // can be mended by a rename.
  const int slot = dir_lookup(fs->vol.active, src.parent, src.name);
  if (slot < 0) return -ENOENT;
  rc = vol_rename_entry(&fs->vol, slot, to_stored,
                        (flags & RENAME_NOREPLACE) != 0 ? VOL_RENAME_NOREPLACE : 0);
  rc = mount_after_change(fs, rc);
  if (rc != 0) return rc;
  if (replaced != nullptr) replaced->detached = true;
  if (moving != nullptr) {
    moving->parent = dst.parent;
    std::memcpy(moving->name, dst.name, NAME_BYTES);
  }
  return 0;
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  MountFs* fs = ctx_fs();
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  if (open_files_hidden_name(leaf_of(to))) return hide_open_file(fs, from, to);
  // The target whose removal waits is freed by this rename's own commit.
  Place dst;
  const bool replaces_waiting = mount_find(&fs->vol, to, &dst) == 0 && removal_waits_at(fs, dst);
  if (!replaces_waiting) mount_settle_removal(fs);
  const int rc = rename_entry(fs, from, to, flags);
  if (replaces_waiting) {
    if (rc == 0) {
      fs->files.removal.set = false;
    } else {
      unhide_waiting(fs);
    }
  }
  return rc;
}

int op_statfs(const char*, struct statvfs* st) {
  MountFs* fs = ctx_fs();
  std::memset(st, 0, sizeof *st);
  if (const int rc = mount_medium_ready(fs, MEDIUM_PRESENT); rc != 0) return rc;
  mount_settle_removal(fs);
  st->f_bsize = BLOCK_SIZE;
  st->f_frsize = BLOCK_SIZE;
  st->f_blocks = fs->vol.total_blocks - DATA_START;
  // A commit gives the standby copy's blocks back when it needs them.
  st->f_bfree = st->f_bavail = vol_unused_blocks(&fs->vol);
  st->f_files = ENTRY_SLOTS;
  st->f_ffree = st->f_favail = ENTRY_SLOTS - slots_used(fs);
  st->f_namemax = LEAF_MAX;
  return 0;
}

// FTV2 keeps no modes, owners or times: changing them succeeds and changes
// nothing, so that cp -a, rsync -a, tar and touch work.
int op_chmod(const char*, mode_t, fuse_file_info*) { return 0; }
int op_chown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
int op_utimens(const char*, const timespec[2], fuse_file_info*) { return 0; }

int op_symlink(const char*, const char*) { return -EPERM; }
int op_link(const char*, const char*) { return -EPERM; }
int op_mknod(const char*, mode_t, dev_t) { return -EPERM; }
int op_setxattr(const char*, const char*, const char*, size_t, int) { return -ENOTSUP; }
int op_getxattr(const char*, const char*, char*, size_t) { return -ENOTSUP; }
int op_listxattr(const char*, char*, size_t) { return -ENOTSUP; }
int op_removexattr(const char*, const char*) { return -ENOTSUP; }

void* op_init(fuse_conn_info* conn, fuse_config* cfg) {
  // FUSE forgets an entry's node once the kernel does. A name can vanish
  // without FUSE's knowledge (a new file whose commit failed, a medium read
  // afresh), and a node FUSE remembered for it would abort FUSE at a
  // rename onto that name.
  cfg->use_ino = 0;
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

const fuse_operations* mount_operations() { return &OPERATIONS; }
