/*
 * Builds an in-memory copy of a local folder by walking it depth first through open descriptors.
 * scan_dir looks at each name without following links, then recurses into folders or hands files
 * to scan_file. Failures do not stop the walk: they collect in the shared LocalScan, whose running
 * entry count also decides whether file contents are still read.
 */
#include "sync/local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sync/dir_names.h"
#include "sync/escape.h"
#include "volume/layout.h"

namespace {

std::string cannot_read(const std::string& shown, int err) {
  return "cannot read " + shown + ": " + std::strerror(err);
}

const char* kind_word(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "neither a file nor a directory";
}

std::string wrong_kind(const std::string& shown, mode_t mode) {
  return shown + ": is " + kind_word(mode) + "; FTV2 holds only files and directories";
}

// Reads a regular file whole, but no more than FILE_MAX + 1 bytes. 0, or errno.
int read_file(int fd, std::vector<uint8_t>* out) {
  // The one byte beyond FILE_MAX lets scan_file tell a file of exactly the limit from a longer one
  // without reading the rest.
  out->resize(FILE_MAX + 1);
  size_t got = 0;
  while (got < out->size()) {
    const ssize_t n = read(fd, out->data() + got, out->size() - got);
    // The end of the file can come before the buffer is full; the resize after the loop cuts the
    // data to what was read.
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return 0;
}

void scan_file(int dirfd, const std::string& name, const std::string& shown, LocalNode* node,
               LocalScan* scan) {
  // Not blocking, and not following a link: an entry that turned into a
  // FIFO or a link since it was looked at is refused, not waited on.
  const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                 O_CLOEXEC);
  if (fd < 0) {
    scan->problems.push_back(cannot_read(shown, errno));
    return;
  }
  // The type is checked again on the open descriptor, since the name may have come to mean
  // something else after scan_dir looked at it.
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    scan->problems.push_back(cannot_read(shown, errno));
  } else if (!S_ISREG(st.st_mode)) {
    scan->problems.push_back(wrong_kind(shown, st.st_mode));
  } else {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    // scan_dir has already counted this file, so the first file left unread is the one that makes
    // the count ENTRY_SLOTS + 1. Its size then comes from fstat, which keeps the FILE_MAX check
    // working.
    if (scan->entries <= ENTRY_SLOTS) {
      const int err = read_file(fd, &node->data);
      if (err != 0) scan->problems.push_back(cannot_read(shown, err));
      // The bytes read count, not st_size, as the file may change length meanwhile.
      size = node->data.size();
    }
    if (size > FILE_MAX) {
      scan->problems.push_back(shown + ": over " + std::to_string(FILE_MAX) +
                               " bytes, more than a file may hold");
      node->data.clear();
    }
  }
  close(fd);
}

void scan_dir(int fd, const std::string& shown, LocalNode* dir, LocalScan* scan) {
  std::vector<std::string> names;
  const int err = sync_dir_names(fd, &names);
  if (err != 0) {
    scan->problems.push_back(cannot_read(shown, err));
    return;
  }
  for (const std::string& name : names) {
    // Counted before any check, so entries that end up as problems use up the limit too.
    ++scan->entries;
    const std::string child_shown = shown + "/" + sync_escaped(name);
    struct stat st {};
    // Looks at a link itself, so it falls through to wrong_kind instead of being followed.
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      scan->problems.push_back(cannot_read(child_shown, errno));
      continue;
    }
    LocalNode node;
    node.name = name;
    if (S_ISDIR(st.st_mode)) {
      node.dir = true;
      const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        scan->problems.push_back(cannot_read(child_shown, errno));
        continue;
      }
      // Each level of depth keeps its folder's descriptor open until its subtree is done.
      scan_dir(sub, child_shown, &node, scan);
      close(sub);
    } else if (S_ISREG(st.st_mode)) {
      scan_file(fd, name, child_shown, &node, scan);
    } else {
      scan->problems.push_back(wrong_kind(child_shown, st.st_mode));
      continue;
    }
    // A refused file is added as well, so the tree is complete only when problems is empty.
    dir->children.push_back(std::move(node));
  }
}

}  // namespace

std::string local_shown_root(const char* path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return sync_escaped(p);
}

void local_scan(const char* path, const std::string& shown, LocalScan* out) {
  *out = LocalScan{};
  out->root.dir = true;
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out->problems.push_back(errno == ENOTDIR ? shown + ": not a directory"
                                             : cannot_read(shown, errno));
    return;
  }
  // "/" as the root: its children are named "/name", not "//name".
  scan_dir(fd, shown == "/" ? "" : shown, &out->root, out);
  close(fd);
}
