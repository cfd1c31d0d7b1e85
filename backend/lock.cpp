/*
 * Tries flock without waiting; only a lock held elsewhere gives -1.
 */
#include "backend/lock.h"

#include <sys/file.h>

#include <cerrno>

int backend_lock_exclusive(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? -1 : 0;
  }
}
