#include "backend/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int backend_open_std_streams() {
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
