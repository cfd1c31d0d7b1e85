/*
 * Opens a pseudo-terminal pair whose master the emulator serves and whose slave path clients open.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "sim/bridge_sim.h"

int sim_pty_open(int* master, char* path, size_t path_size, int* slave) {
  const int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) return -1;
  if (fcntl(m, F_SETFD, FD_CLOEXEC) != 0 || grantpt(m) != 0 || unlockpt(m) != 0 ||
      ptsname_r(m, path, path_size) != 0) {
    // close may change errno, which the caller reports.
    const int saved = errno;
    close(m);
    errno = saved;
    return -1;
  }
  if (slave != nullptr) {
    const int s = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (s < 0 || tcgetattr(s, &tio) != 0) {
      const int saved = errno;
      if (s >= 0) close(s);
      close(m);
      errno = saved;
      return -1;
    }
    // Raw mode stops the terminal from echoing or translating bytes, which would corrupt binary
    // frames.
    cfmakeraw(&tio);
    tcsetattr(s, TCSANOW, &tio);
    *slave = s;
  }
  *master = m;
  return 0;
}
