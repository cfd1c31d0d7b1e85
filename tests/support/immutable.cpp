/*
 * Holds a file's immutable flag for the lifetime of an object. The constructor tries to set it
 * and, on failure, turns the errno into a reason for the caller to show; the destructor clears it
 * only if setting succeeded.
 */
#include "tests/support/immutable.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Sets (on) or clears the immutable flag of path, as chattr does: 0, or the
// errno of the failed step.
int immutable_flag(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int flags = 0;
  int err = 0;
  // The current flags are read first because FS_IOC_SETFLAGS replaces the whole set; writing the
  // one bit alone would drop the others.
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    err = errno;
  } else {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) err = errno;
  }
  close(fd);
  return err;
}

}  // namespace

ImmutableFile::ImmutableFile(std::string path) : path_(std::move(path)) {
  const int err = immutable_flag(path_, true);
  if (err == 0) {
    set_ = true;
    return;
  }
  if (err == ENOTTY || err == EOPNOTSUPP || err == EINVAL) {
    why_not_ = "the file system of " + path_ + " keeps no immutable flag (chattr +i): ";
  } else if (err == EPERM) {
    why_not_ = "setting the immutable flag (chattr +i) needs CAP_LINUX_IMMUTABLE: ";
  } else {
    why_not_ = "chattr +i " + path_ + " failed: ";
  }
  why_not_ += std::strerror(err);
}

ImmutableFile::~ImmutableFile() {
  if (set_) immutable_flag(path_, false);
}
