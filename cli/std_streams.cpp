#include "cli/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int cli_open_std_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and that is fd: the ones below it are open.
    const int got = open("/dev/null", O_RDWR);
    if (got != fd) {
      if (got >= 0) close(got);
      return -1;
    }
  }
  return 0;
}

int cli_finish_stdout(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return status;
  // A failure at an earlier automatic flush has left no errno behind.
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "quivet: write error: %s\n", std::strerror(err));
  return status != 0 ? status : 1;
}
