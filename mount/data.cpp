// An open file's bytes: reads and writes in memory, and truncation. A
// file opened for writing holds its bytes once the guard has loaded them
// for the operation that needs them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "mount/commit.h"
#include "mount/handlers.h"
#include "mount/name.h"

int mount_do_read(MountFs*, uint64_t fh, char* buf, size_t size, off_t off) {
  const OpenFile* f = mount_handle_file(fh);
  if (f == nullptr) return -EBADF;
  if (!f->loaded) return -EIO;
  if (off < 0 || static_cast<size_t>(off) >= f->data.size()) return 0;
  const size_t n = std::min(size, f->data.size() - static_cast<size_t>(off));
  std::memcpy(buf, f->data.data() + off, n);
  return static_cast<int>(n);
}

// A write stores what fits below the size limit (the next one gets EFBIG),
// and is refused with ENOSPC when it would leave the file larger than any
// run of blocks its commit could take: every program reports that error,
// while a failure at the last close may reach no one.
int mount_do_write(MountFs* fs, uint64_t fh, const char* buf, size_t size, off_t off) {
  OpenFile* f = mount_handle_file(fh);
  if (f == nullptr) return -EBADF;
  if (off < 0) return -EINVAL;
  if (size == 0) return 0;
  if (static_cast<uint64_t>(off) >= FILE_MAX) return -EFBIG;
  size = std::min(size, static_cast<size_t>(FILE_MAX - static_cast<uint64_t>(off)));
  const size_t end = static_cast<size_t>(off) + size;
  if (!f->detached &&
      !mount_file_fits(fs, f->parent, f->name, std::max(end, open_file_size(f)))) {
    open_file_refused(f);
    return -ENOSPC;
  }
  const int rc = open_file_written(f, static_cast<size_t>(off), buf, size);
  if (rc != 0) return rc;
  return static_cast<int>(size);
}

namespace {

// A truncation of an open file whose commit could not be stored fails now,
// as one by path does, and the file keeps the version it has; a detached
// file has nothing left to commit.
int truncate_open(MountFs* fs, OpenFile* f, off_t size) {
  const bool in_range = size >= 0 && size <= static_cast<off_t>(FILE_MAX);
  const bool changes = f->refused || static_cast<size_t>(size) != open_file_size(f);
  if (in_range && changes && !f->detached &&
      !mount_file_fits(fs, f->parent, f->name, static_cast<size_t>(size))) {
    return -ENOSPC;
  }
  return open_file_truncated(f, size);
}

}  // namespace

int mount_do_truncate(MountFs* fs, const char* path, uint64_t fh, off_t size) {
  if (OpenFile* f = mount_handle_file(fh)) return truncate_open(fs, f, size);
  Place p;
  int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (OpenFile* f = mount_open_file_at(fs, path, p)) return truncate_open(fs, f, size);
  if (p.slot < 0) return -ENOENT;
  const DirEntry& e = fs->held.vol.active.entries[p.slot];
  if (e.type == ENTRY_DIR) return -EISDIR;
  if (size < 0) return -EINVAL;
  if (size > static_cast<off_t>(FILE_MAX)) return -EFBIG;
  // No handle will close this change: it is committed at once.
  std::vector<uint8_t> data;
  if (size != 0) {
    rc = mount_load_file(fs, path, p.slot, &data);
    if (rc != 0) return rc;
  }
  if (static_cast<uint32_t>(size) == e.size) return 0;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return -ENOMEM;
  }
  return mount_commit_bytes(fs, p.parent, p.name, data);
}
