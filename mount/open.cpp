// An open file's life: open and create, the commits at flush, fsync and
// the last release.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "mount/commit.h"
#include "mount/handlers.h"
#include "mount/told.h"

namespace {

// Whether a truncation of the file at place p (open as f, or not open)
// leaves a change that needs a commit: an empty file takes a block too.
bool truncation_changes(const MountFs* fs, const OpenFile* f, const Place& p) {
  return f != nullptr ? f->dirty || !f->data.empty()
                      : p.slot >= 0 && fs->held.vol.active.entries[p.slot].size != 0;
}

// Opens the file at place p (on the medium, or open already) for fh.
int open_place(MountFs* fs, const char* path, const Place& p, int flags, uint64_t* fh) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const bool truncating = (flags & O_TRUNC) != 0;
  if (writing || truncating) {
    char stored[STORED_PATH_BYTES];
    const int rc = mount_writable_place(fs, path, p, stored);
    if (rc != 0) return rc;
  }
  OpenFile* f = open_files_find(&fs->files, p.parent, p.name);
  // A truncation that no commit could store fails here.
  if (truncating && truncation_changes(fs, f, p) && !mount_file_fits(fs, p.parent, p.name, 0)) {
    return -ENOSPC;
  }
  if (f == nullptr) {
    if (p.slot < 0) return -ENOENT;
    if (fs->held.vol.active.entries[p.slot].type == ENTRY_DIR) return -EISDIR;
    std::vector<uint8_t> data;
    // A truncating open needs none of the old bytes.
    if (!truncating) {
      const int rc = mount_load_file(fs, path, p.slot, &data);
      if (rc != 0) return rc;
    }
    f = open_files_add(&fs->files, p.parent, p.name);
    if (f == nullptr) return -ENOMEM;
    f->data.swap(data);
    f->ino = fs->inodes.slot[p.slot];
    f->dirty = truncating && fs->held.vol.active.entries[p.slot].size != 0;
  } else if (truncating) {
    f->dirty = f->dirty || !f->data.empty();
    f->data.clear();
  }
  if (truncating) mount_resize(f, 0);
  ++f->opens;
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
  char stored[STORED_PATH_BYTES];
  int rc = mount_find_new_place(fs, path, &p, stored);
  if (rc != 0) return rc;
  if (p.slot >= 0 || open_files_find(&fs->files, p.parent, p.name) != nullptr) {
    return open_place(fs, path, p, flags, fh);
  }
  if (mount_slots_taken(fs) >= static_cast<uint32_t>(ENTRY_SLOTS)) return -ENOSPC;
  // An empty file takes a block too.
  if (!mount_file_fits(fs, p.parent, p.name, 0)) return -ENOSPC;
  OpenFile* f = open_files_add(&fs->files, p.parent, p.name);
  if (f == nullptr) return -ENOMEM;
  // Committed at its last close even when it stays empty, so touch makes an entry.
  f->ino = mount_inodes_take(&fs->inodes);
  f->dirty = true;
  f->emptied = true;
  f->opens = 1;
  *fh = reinterpret_cast<uint64_t>(f);
  return 0;
}

// Every close commits, but an empty state that no byte has followed yet:
// a shell opens its redirect's file on a spare descriptor, moves it and
// closes the spare before the command writes.
int mount_do_flush(MountFs* fs, uint64_t fh) {
  OpenFile* f = mount_handle_file(fh);
  if (f == nullptr) return -EBADF;
  return f->emptied && !f->refused ? 0 : mount_told_flush(fs, f);
}

int mount_do_fsync(MountFs* fs, uint64_t fh) {
  OpenFile* f = mount_handle_file(fh);
  return f == nullptr ? -EBADF : mount_told_fsync(fs, f);
}

// The last release commits what the file still holds: an empty state no
// flush committed, and writes that came after the last flush (a mapping's
// write-back at munmap), and a change whose commit failed at a flush
// again. No caller hears of a failure: it is logged, and the medium keeps
// the file's previous state.
int mount_do_release(MountFs* fs, uint64_t fh) {
  OpenFile* f = mount_handle_file(fh);
  if (f == nullptr || --f->opens > 0) return 0;
  mount_told_release(fs, f);
  open_files_drop(&fs->files, f);
  return 0;
}
