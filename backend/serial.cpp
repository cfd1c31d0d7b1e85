/*
 * Moves an exact number of bytes over a descriptor, waiting in poll before each read or write, so
 * a transfer ends complete or with -1. The timeout starts anew for each piece: it bounds a stall,
 * not the whole transfer.
 */
#include "backend/serial.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

int serial_wait(int fd, short events) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    p.revents = 0;
    ready = poll(&p, 1, SERIAL_TIMEOUT_MS);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return -1;
  // poll reports these three unasked, and one of them fails the wait even beside POLLIN.
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  return 0;
}

int serial_read_full(int fd, uint8_t* buf, size_t count) {
  while (count > 0) {
    if (serial_wait(fd, POLLIN) != 0) return -1;
    const ssize_t n = read(fd, buf, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return -1;
    buf += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int serial_write_full(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    if (serial_wait(fd, POLLOUT) != 0) return -1;
    const ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}
