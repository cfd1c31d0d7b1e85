/*
 * Makes, tests and removes hidden scratch folders, with an flock on the open folder as the sign
 * that a run still uses it. scratch_make creates and locks one, its descriptor stays open until
 * scratch_close, and scratch_clean deletes those whose lock it can take. A name can change hands
 * before the lock is held, so both compare the name with the open folder after locking.
 */
#include "sync/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sync/dir_names.h"

namespace {

constexpr const char* SUFFIX = ".quivet-sync.";
constexpr size_t RANDOM_CHARS = 6;  // mkdtemp's XXXXXX

// For target "db" this gives ".db.quivet-sync.", to which mkdtemp's six characters are added.
std::string scratch_prefix(const std::string& target) { return "." + target + SUFFIX; }

// Does not wait: a folder another run holds gives false at once, and only an interrupting signal
// causes another try.
bool locked_by_us(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether name in dir_fd is still the folder open as fd.
bool still_names(int dir_fd, const std::string& name, int fd) {
  struct stat a {};
  struct stat b {};
  return fstat(fd, &a) == 0 && fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Everything inside the folder fd (on device dev). 0, or the first errno.
int remove_contents(int fd, dev_t dev) {
  std::vector<std::string> names;
  int first = sync_dir_names(fd, &names);
  for (const std::string& n : names) {
    struct stat st {};
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry gone since the listing counts as removed. Another error is kept while the loop
      // goes on, so the rest is still removed and the first errno is reported.
      if (errno != ENOENT && first == 0) first = errno;
      continue;
    }
    int err = 0;
    if (S_ISDIR(st.st_mode)) {
      // A different device means another file system is mounted here. It is not entered, and EXDEV
      // makes the callers keep the folders around it.
      if (st.st_dev != dev) {
        err = EXDEV;
      } else {
        const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          err = errno;
        } else {
          err = remove_contents(sub, dev);
          close(sub);
        }
      }
      if (err == 0 && unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) err = errno;
    } else if (unlinkat(fd, n.c_str(), 0) != 0) {
      err = errno;
    }
    if (err == ENOENT) err = 0;
    if (first == 0) first = err;
  }
  return first;
}

}  // namespace

int scratch_make(const std::string& parent, int parent_fd, const std::string& target,
                 Scratch* out) {
  *out = Scratch{};
  // A folder made here may be taken away by another run's clean-up before
  // it is locked: it is made again then.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = parent + (parent == "/" ? "" : "/") + scratch_prefix(target) + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) return errno;
    const std::string name = path.substr(path.rfind('/') + 1);
    const int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (locked_by_us(fd) && still_names(parent_fd, name, fd)) {
      out->fd = fd;
      out->name = name;
      return 0;
    }
    close(fd);
  }
  return EAGAIN;
}

int scratch_probe(const Scratch& s) {
  if (mkdirat(s.fd, "a", 0700) != 0) return errno;
  int err = mkdirat(s.fd, "b", 0700) == 0 ? 0 : errno;
  // The exchange leaves both names in place, so "a" is still there to be renamed to the free name
  // "c".
  if (err == 0 && renameat2(s.fd, "a", s.fd, "b", RENAME_EXCHANGE) != 0) err = errno;
  if (err == 0 && renameat2(s.fd, "a", s.fd, "c", RENAME_NOREPLACE) != 0) err = errno;
  // Which names exist depends on the step that failed, so all three are tried; err already holds
  // the result.
  for (const char* n : {"a", "b", "c"}) unlinkat(s.fd, n, AT_REMOVEDIR);
  return err;
}

void scratch_close(Scratch* s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
}

int tree_remove(int dir_fd, const std::string& name) {
  struct stat st {};
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) return unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
  const int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = remove_contents(fd, st.st_dev);
  close(fd);
  if (err == 0 && unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0) err = errno;
  return err == ENOENT ? 0 : err;
}

void scratch_clean(int parent_fd, const std::string& target) {
  const std::string prefix = scratch_prefix(target);
  std::vector<std::string> names;
  sync_dir_names(parent_fd, &names);
  for (const std::string& n : names) {
    // For target "db" the prefix has 16 characters, so only names of 22 pass; a longer name with
    // the same beginning is left alone.
    if (n.size() != prefix.size() + RANDOM_CHARS || n.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    struct stat st {};
    if (fstatat(parent_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      continue;
    }
    const int fd = openat(parent_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held for the whole removal: a run that uses the folder has it locked.
    if (locked_by_us(fd) && still_names(parent_fd, n, fd) && remove_contents(fd, st.st_dev) == 0 &&
        still_names(parent_fd, n, fd)) {
      // The name was compared once more after the emptying, as it may have passed to another
      // folder meanwhile.
      unlinkat(parent_fd, n.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
}
