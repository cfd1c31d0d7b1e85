#include "cli/commands/local_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "backend/image.h"
#include "term/interrupt.h"

namespace {

// Longest chain of symbolic links followed to a target, as the kernel does.
constexpr int LINK_HOPS_MAX = 40;

int cannot_create(const char* path, int err) {
  std::fprintf(stderr, "quivet: cannot create %s: %s\n", path, std::strerror(err));
  return -1;
}

int cannot_write(const char* path, int err) {
  std::fprintf(stderr, "quivet: cannot write %s: %s\n", path, std::strerror(err));
  return -1;
}

// Writes all len bytes: 0, or -1 with errno set.
int write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Closes fd, keeping the first error: err, or errno of a failed close.
int close_keeping(int fd, int err) {
  if (close(fd) != 0 && err == 0) return errno;
  return err;
}

// The file that path ends at once its symbolic links are followed; it need
// not exist. 0, or -1 with errno set.
int resolve_links(const char* path, std::string* out) {
  std::string p = path;
  for (int hop = 0; hop < LINK_HOPS_MAX; ++hop) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = std::move(p);
      return 0;
    }
    std::array<char, PATH_MAX> link{};
    const ssize_t n = readlink(p.c_str(), link.data(), link.size());
    if (n < 0) return -1;
    if (static_cast<size_t>(n) == link.size()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::string next(link.data(), static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next.insert(0, p, 0, slash + 1);
    p = std::move(next);
  }
  errno = ELOOP;
  return -1;
}

// Makes a rename in folder durable: 0, or -1 with errno set.
int sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int err = close_keeping(fd, fsync(fd) == 0 ? 0 : errno);
  errno = err;
  return err == 0 ? 0 : -1;
}

// A device or FIFO has no content to keep: written through the path itself.
int write_direct(const char* path, const uint8_t* data, size_t len) {
  const int fd = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannot_create(path, errno);
  const int err = close_keeping(fd, write_all(fd, data, len) == 0 ? 0 : errno);
  return err == 0 ? 0 : cannot_write(path, err);
}

// The new content goes to a temporary file beside the target, which takes
// the target's place in one rename once it is durable: the target holds the
// old bytes or the new ones, never a part.
int write_replacing(const char* path, const uint8_t* data, size_t len) {
  // No file has the empty name: the open of any kind would fail with ENOENT.
  if (path[0] == '\0') return cannot_create(path, ENOENT);
  struct stat st {};
  const bool exists = stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return cannot_create(path, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) return write_direct(path, data, len);
  // A file this user may not write is never replaced behind their back.
  if (exists && access(path, W_OK) != 0) return cannot_create(path, errno);
  mode_t mode = st.st_mode & 0777;
  if (!exists) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  std::string target;
  if (resolve_links(path, &target) != 0) return cannot_create(path, errno);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp = (slash == std::string::npos ? "" : folder) + ".quivet-XXXXXX";
  // A signal that ends the run while the temporary file exists removes it:
  // the signals wait while it comes into being and while it goes, by rename
  // or removal.
  interrupt_catch();
  int fd = -1;
  int err = 0;
  {
    const InterruptHold hold;
    fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else if (interrupt_remove_file(temp.c_str()) != 0) {
      close(fd);
      unlink(temp.c_str());
      err = ENAMETOOLONG;
    }
  }
  if (err != 0) return cannot_create(path, err);
  if (write_all(fd, data, len) != 0 || fchmod(fd, mode) != 0 || fsync(fd) != 0) err = errno;
  err = close_keeping(fd, err);
  {
    const InterruptHold hold;
    if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) unlink(temp.c_str());
    interrupt_remove_file(nullptr);
  }
  if (err != 0) return cannot_write(path, err);
  return sync_folder(folder) == 0 ? 0 : cannot_write(path, errno);
}

}  // namespace

int read_local_file(const char* path, std::vector<uint8_t>* out) {
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "quivet: cannot open %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  std::vector<uint8_t> buf;
  try {
    buf.resize(LOCAL_FILE_MAX + 1);
  } catch (const std::bad_alloc&) {
    close(fd);
    return -1;
  }
  // Read to the end whatever the kind (pipe, device, /proc): a size learnt
  // by seeking is wrong for all of those.
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = read(fd, buf.data() + got, buf.size() - got);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "quivet: cannot read %s: %s\n", path, std::strerror(errno));
      close(fd);
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  buf.resize(got);
  *out = std::move(buf);
  return 0;
}

int write_local_file(const char* path, const uint8_t* data, size_t len) {
  try {
    return write_replacing(path, data, len);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int local_file_not_image(const Backend* b, const char* path) {
  if (image_names(b, path) == 0) return 0;
  std::fprintf(stderr, "quivet: cannot create %s: it is the image in use\n", path);
  return -1;
}
