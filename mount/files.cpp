/*
 * Holds open files as heap objects in one list and turns each event on them into flag changes,
 * from which the commit state is worked out on demand instead of being stored. A new object starts
 * loaded and empty; a created or opened transition then gives it its inode number and starting
 * state, and writes and truncations go on from there. Nothing here touches the medium: bytes
 * loaded from it are handed in by the caller and swapped into place.
 */
#include "mount/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

OpenFile* open_files_find(const OpenFiles* files, uint16_t parent, const char* name) {
  for (OpenFile* f : files->list) {
    if (!f->detached && f->parent == parent && std::strncmp(f->name, name, NAME_BYTES) == 0) {
      return f;
    }
  }
  return nullptr;
}

OpenFile* open_files_find_hidden(const OpenFiles* files, uint16_t parent, std::string_view hidden) {
  for (OpenFile* f : files->list) {
    // Detached files are not skipped here, since hiding a file is what detaches it.
    if (f->parent == parent && f->hidden[0] != '\0' && hidden == f->hidden) return f;
  }
  return nullptr;
}

OpenFile* open_files_add(OpenFiles* files, uint16_t parent, const char* name) {
  auto* f = new (std::nothrow) OpenFile{};
  if (f == nullptr) return nullptr;
  // An empty buffer counts as complete until open_file_opened_unloaded says the bytes are still on
  // the medium.
  f->loaded = true;
  f->parent = parent;
  std::strncpy(f->name, name, NAME_BYTES - 1);
  try {
    files->list.push_back(f);
  } catch (const std::bad_alloc&) {
    delete f;
    return nullptr;
  }
  return f;
}

void open_files_drop(OpenFiles* files, OpenFile* f) {
  files->list.erase(std::remove(files->list.begin(), files->list.end(), f), files->list.end());
  delete f;
}

bool open_files_in_dir(const OpenFiles* files, uint16_t dir) {
  return std::any_of(files->list.begin(), files->list.end(),
                     [dir](const OpenFile* f) { return !f->detached && f->parent == dir; });
}

bool open_files_hidden_name(std::string_view name) {
  constexpr std::string_view PREFIX = ".fuse_hidden";
  constexpr size_t DIGITS = 16;
  // The length must be exact: 12 characters of prefix and 16 digits, 28 in all.
  if (name.size() != PREFIX.size() + DIGITS || !name.starts_with(PREFIX)) return false;
  return name.substr(PREFIX.size()).find_first_not_of("0123456789abcdef") == name.npos;
}

void open_files_all_foreign(OpenFiles* files) {
  for (OpenFile* f : files->list) {
    f->foreign = true;
    f->detached = true;
  }
  files->removal.set = false;
}

void open_file_created(OpenFile* f, uint64_t ino) {
  f->ino = ino;
  f->dirty = true;
  f->emptied = true;
}

void open_file_opened(OpenFile* f, uint64_t ino, std::vector<uint8_t>* data) {
  f->ino = ino;
  f->data.swap(*data);
}

void open_file_opened_unloaded(OpenFile* f, uint64_t ino, uint32_t stored_size) {
  f->ino = ino;
  f->loaded = false;
  f->stored_size = stored_size;
}

void open_file_loaded(OpenFile* f, std::vector<uint8_t>* data) {
  if (f->loaded) return;
  f->data.swap(*data);
  f->loaded = true;
}

void open_file_opened_truncated(OpenFile* f, uint64_t ino, uint32_t stored_size) {
  f->ino = ino;
  f->dirty = stored_size != 0;
  f->emptied = true;
}

void open_file_held(OpenFile* f) { ++f->opens; }

bool open_file_released(OpenFile* f) { return --f->opens <= 0; }

int open_file_written(OpenFile* f, size_t off, const char* buf, size_t size) {
  const size_t end = off + size;
  // With 100 stored bytes, a write of 100 at 0 passes, while 60 at 0 or 100 at 1 would lose bytes
  // never read, and is refused.
  if (!f->loaded && (off != 0 || end < f->stored_size)) return -EIO;
  if (end > f->data.size()) {
    try {
      // Growing comes before any flag changes, so running out of memory leaves the file as it was.
      // With 10 bytes held, 5 written at 15 grow it to 20, and bytes 10 to 14 read as zero.
      f->data.resize(end);
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
  }
  std::memcpy(f->data.data() + off, buf, size);
  f->loaded = true;
  f->dirty = true;
  f->emptied = false;
  return 0;
}

void open_file_refused(OpenFile* f) { f->refused = true; }

int open_file_truncated(OpenFile* f, off_t size) {
  if (size < 0) return -EINVAL;
  if (size > static_cast<off_t>(FILE_MAX)) return -EFBIG;
  if (!f->loaded) {
    if (size != 0) return -EIO;
    f->loaded = true;
    // Cutting a file already empty on the medium changes nothing there, so no commit is due.
    f->dirty = f->stored_size != 0;
  } else if (static_cast<size_t>(size) != f->data.size()) {
    try {
      f->data.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
    f->dirty = true;
  }
  // Set even when the size stays the same; dirty then keeps its value, so changes held by a
  // refused version become due again.
  f->emptied = size == 0;
  f->refused = false;
  return 0;
}

void open_file_committed(OpenFile* f) {
  f->dirty = false;
  f->heard = CommitHeard{};
}

void open_file_failure_heard(OpenFile* f, bool by_fsync) {
  if (f->refused) return;
  f->heard.failure = true;
  if (by_fsync) f->heard.by_fsync = true;
}

void open_file_detached(OpenFile* f) { f->detached = true; }

void open_file_hidden(OpenFile* f, std::string_view hidden) {
  f->detached = true;
  const size_t n = std::min(hidden.size(), HIDDEN_NAME_BYTES - 1);
  std::memcpy(f->hidden, hidden.data(), n);
  f->hidden[n] = '\0';
}

void open_file_unhidden(OpenFile* f) {
  if (!f->foreign) f->detached = false;
}

void open_file_moved(OpenFile* f, uint16_t parent, const char* name) {
  f->parent = parent;
  std::memset(f->name, 0, NAME_BYTES);
  std::strncpy(f->name, name, NAME_BYTES - 1);
}

OpenFileCommit open_file_commit_state(const OpenFile* f) {
  // Tested before detached, because a foreign file is also detached: the other order would report
  // nothing to commit where the commit must fail.
  if (f->foreign) return COMMIT_FOREIGN;
  if (f->detached) return COMMIT_NOTHING;
  if (f->refused) return COMMIT_REFUSED;
  return f->dirty ? COMMIT_DUE : COMMIT_NOTHING;
}

bool open_file_flush_waits(const OpenFile* f) { return f->emptied && !f->refused; }

// An unloaded file's buffer is empty, so its length would wrongly give 0.
size_t open_file_size(const OpenFile* f) { return f->loaded ? f->data.size() : f->stored_size; }
