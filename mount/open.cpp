// An open file's life: open and create, the commits at flush, fsync and
// the last release.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "mount/commit.h"
#include "mount/handlers.h"
#include "mount/name.h"
#include "mount/told.h"

namespace {

// Whether a truncation of the file at place p (open as f, or not open)
// leaves a change that needs a commit: an empty file takes a block too.
bool truncation_changes(const MountFs* fs, const OpenFile* f, const Place& p) {
  return f != nullptr ? f->dirty || open_file_size(f) != 0
                      : p.slot >= 0 && fs->held.vol.active.entries[p.slot].size != 0;
}

// Opens the file at place p (on the medium, or open already) for fh. A
// writable open that neither truncates nor appends leaves the bytes on the
// medium until a read or write needs them (the guard's load); one that
// appends loads them now, so that a damaged file fails where the shell
// sees it, before any byte is accepted.
int open_place(MountFs* fs, const char* path, const Place& p, int flags, uint64_t* fh) {
  const bool truncating = (flags & O_TRUNC) != 0;
  const bool appending = (flags & O_APPEND) != 0;
  const bool leaves_bytes = !truncating && !appending && (flags & O_ACCMODE) != O_RDONLY;
  OpenFile* f = open_files_find(&fs->files, p.parent, p.name);
  // A truncation that no commit could store fails here.
  if (truncating && truncation_changes(fs, f, p) && !mount_file_fits(fs, p.parent, p.name, 0)) {
    return -ENOSPC;
  }
  if (f == nullptr) {
    if (p.slot < 0) return -ENOENT;
    const DirEntry& e = fs->held.vol.active.entries[p.slot];
    if (e.type == ENTRY_DIR) return -EISDIR;
    std::vector<uint8_t> data;
    // A truncating open needs none of the old bytes.
    if (!truncating && !leaves_bytes) {
      const int rc = mount_load_file(fs, path, p.slot, &data);
      if (rc != 0) return rc;
    }
    f = open_files_add(&fs->files, p.parent, p.name);
    if (f == nullptr) return -ENOMEM;
    if (truncating) {
      open_file_opened_truncated(f, fs->inodes.slot[p.slot], e.size);
    } else if (leaves_bytes) {
      open_file_opened_unloaded(f, fs->inodes.slot[p.slot], e.size);
    } else {
      open_file_opened(f, fs->inodes.slot[p.slot], &data);
    }
  } else if (truncating) {
    open_file_truncated(f, 0);
  } else if (appending) {
    const int rc = mount_load_open_file(fs, f);
    if (rc != 0) return rc;
  }
  open_file_held(f);
  *fh = reinterpret_cast<uint64_t>(f);
  return 0;
}

}  // namespace

int mount_do_open(MountFs* fs, const char* path, int flags, uint64_t* fh) {
  Place p;
  const int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (!p.named) return -ENOENT;
  return open_place(fs, path, p, flags, fh);
}

int mount_do_create(MountFs* fs, const char* path, int flags, uint64_t* fh) {
  Place p;
  int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  // A name the medium or an open file holds already is opened as it is.
  if (p.slot >= 0 || (p.named && open_files_find(&fs->files, p.parent, p.name) != nullptr)) {
    return open_place(fs, path, p, flags, fh);
  }
  rc = mount_new_name_check(mount_leaf_of(path));
  if (rc != 0) return rc;
  if (mount_slots_taken(fs) >= static_cast<uint32_t>(ENTRY_SLOTS)) return -ENOSPC;
  // An empty file takes a block too.
  if (!mount_file_fits(fs, p.parent, p.name, 0)) return -ENOSPC;
  OpenFile* f = open_files_add(&fs->files, p.parent, p.name);
  if (f == nullptr) return -ENOMEM;
  open_file_created(f, mount_inodes_take(&fs->inodes));
  open_file_held(f);
  *fh = reinterpret_cast<uint64_t>(f);
  return 0;
}

// Every close commits, but an empty state that no byte has followed yet:
// a shell opens its redirect's file on a spare descriptor, moves it and
// closes the spare before the command writes.
int mount_do_flush(MountFs* fs, uint64_t fh, int checked) {
  OpenFile* f = mount_handle_file(fh);
  if (f == nullptr) return -EBADF;
  return open_file_flush_waits(f) ? 0 : mount_told_flush(fs, f, checked);
}

int mount_do_fsync(MountFs* fs, uint64_t fh, int checked) {
  OpenFile* f = mount_handle_file(fh);
  return f == nullptr ? -EBADF : mount_told_fsync(fs, f, checked);
}

// The last release commits what the file still holds: an empty state no
// flush committed, and writes that came after the last flush (a mapping's
// write-back at munmap), and a change whose commit failed at a flush
// again. No caller hears of a failure: it is logged, and the medium keeps
// the file's previous state.
int mount_do_release(MountFs* fs, uint64_t fh, int checked) {
  OpenFile* f = mount_handle_file(fh);
  if (f == nullptr || !open_file_released(f)) return 0;
  mount_told_release(fs, f, checked);
  open_files_drop(&fs->files, f);
  return 0;
}
