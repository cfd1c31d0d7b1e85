/*
 * Turns a device path into a filled Backend in two stages: the first opens, locks and configures
 * the line, the second wraps the descriptor in a BridgeLink and proves the peer with one identify
 * exchange. The descriptor passes from stage to stage, and the stage that fails closes it. Once
 * the link holds it, failures leave through bridge_close. The caller's record is written only
 * after the last check.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "backend/link.h"
#include "backend/diag.h"
#include "backend/lock.h"
#include "common/le.h"

namespace {

// Bytes of the identify record: protocol, max transfer, firmware, capabilities.
constexpr uint32_t IDENTIFY_SIZE = 16;

// Raw 115200-baud line, reads that never block (poll does the waiting);
// everything else stays as the line had it.
void bridge_line_settings(termios* tio) {
  // Must come before the VTIME and VMIN lines, since cfmakeraw may set those two itself.
  cfmakeraw(tio);
  cfsetispeed(tio, B115200);
  cfsetospeed(tio, B115200);
  tio->c_cc[VTIME] = 0;
  tio->c_cc[VMIN] = 0;
  // Without CRTSCTS output does not wait for the peer's CTS line; CLOCAL ignores carrier, and
  // CREAD enables the receiver.
  tio->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  tio->c_cflag |= CLOCAL | CREAD;
}

// Prints before it closes, because close may overwrite the errno of the termios call that failed.
void bridge_configure_failed(int fd, const char* path) {
  std::fprintf(stderr, "%s: cannot configure %s: %s\n", backend_program(), path, std::strerror(errno));
  close(fd);
}

}  // namespace

const char* bridge_default_device() {
  constexpr const char* PREFERRED = "/dev/lx47-kvd";
  return access(PREFERRED, F_OK) == 0 ? PREFERRED : "/dev/ttyACM0";
}

int bridge_open(Backend* b, const char* path, int /*create*/) {
  return bridge_open_after(b, path, 0);
}

int bridge_open_after(Backend* b, const char* path, uint32_t last_sequence) {
  if (b == nullptr || path == nullptr) return -1;
  // O_NOCTTY keeps the line from becoming the controlling terminal; O_CLOEXEC keeps the
  // descriptor, and the lock that lives with it, out of executed programs.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", backend_program(), path, std::strerror(errno));
    return -1;
  }
  // Two runs on one line would mix their frames, and two changes of one
  // cartridge would build on the same active copy.
  if (backend_lock_exclusive(fd) != 0) {
    std::fprintf(stderr, "%s: %s is in use by another process\n", backend_program(), path);
    close(fd);
    return -1;
  }
  // Read under the lock, so that where locks work these are not the settings of another run still
  // using the line.
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    bridge_configure_failed(fd, path);
    return -1;
  }
  termios tio = saved;
  bridge_line_settings(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    bridge_configure_failed(fd, path);
    return -1;
  }
  // Drops bytes left over from earlier use: an exchange takes the next 28 bytes as its response
  // header and does not search for the magic.
  tcflush(fd, TCIOFLUSH);
  return bridge_attach_line(b, fd, path, &saved, last_sequence);
}

int bridge_attach(Backend* b, int fd, const char* path) {
  return bridge_attach_line(b, fd, path, nullptr, 0);
}

int bridge_attach_line(Backend* b, int fd, const char* path, const termios* saved,
                       uint32_t last_sequence) {
  // A null argument and a failed allocation share one exit. No link exists there for bridge_close
  // to release, so the line is restored and closed by hand.
  auto* link = b != nullptr && path != nullptr ? new (std::nothrow) BridgeLink{} : nullptr;
  if (link == nullptr) {
    if (saved != nullptr) tcsetattr(fd, TCSANOW, saved);
    close(fd);
    return -1;
  }
  link->fd = fd;
  // bridge_transact increments before it sends: 7 here makes the identify request carry 8, and
  // 0xFFFFFFFF wraps to 0.
  link->sequence = last_sequence;
  if (saved != nullptr) {
    link->saved_line = *saved;
    link->restore_line = 1;
  }
  link->max_transfer = FRAME_PAYLOAD_MAX;
  link->path = strdup(path);
  if (link->path == nullptr) {
    bridge_close(link);
    return -1;
  }

  uint8_t record[IDENTIFY_SIZE] = {};
  uint32_t got = 0;
  // The capacity rejects a longer record and the length test a shorter one, so all four fields
  // below are really received.
  if (bridge_transact(link, CMD_IDENTIFY, 0, nullptr, 0, record, IDENTIFY_SIZE, &got) != 0 ||
      got != IDENTIFY_SIZE) {
    std::fprintf(stderr, "%s: %s did not answer as an LX47 KVD bridge\n", backend_program(), path);
    bridge_close(link);
    return -1;
  }
  if (le32_get(record, 0) != 1) {
    std::fprintf(stderr, "%s: incompatible bridge protocol version\n", backend_program());
    bridge_close(link);
    return -1;
  }
  link->max_transfer = le32_get(record, 4);
  link->firmware = le32_get(record, 8);
  link->capabilities = le32_get(record, 12);
  // Zero would leave an exchange no room for data; 1 and 1024 are both accepted.
  if (link->max_transfer == 0 || link->max_transfer > FRAME_PAYLOAD_MAX) {
    std::fprintf(stderr, "%s: invalid bridge transfer size\n", backend_program());
    bridge_close(link);
    return -1;
  }
  *b = Backend{link,          bridge_read,  bridge_write, bridge_sync, bridge_get_info,
               bridge_status, bridge_reset, bridge_close, BRIDGE_NAME, backend_diag_stderr, nullptr};
  // Until this point link->record is null and exchange messages go to standard error; from here
  // they follow b's diag.
  link->record = b;
  return 0;
}
