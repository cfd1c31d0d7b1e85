// Arbitrary byte streams as the bridge's answers: the identify exchange of
// opening, then a series of reads, writes, status and reset requests. The
// whole stream is fed up front through a socket pair whose far side is then
// shut for writing, so a read past its end meets end of file at once instead
// of the 5000 ms wait. A drain thread (one for the whole run) takes the
// requests off the line and checks that each one is a well-formed frame in
// sequence.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/bridge.h"
#include "backend/crc32.h"
#include "backend/frame.h"

namespace {

// Layout of an input: n (1 byte, taken mod 16), n request bytes, then the
// stream of answers. A request byte: bits 0-1 the operation (read, write,
// status, reset), bits 2-7 k, which sets its length (k * 331 mod 2600) and
// media offset (k * 0x100).
constexpr size_t MAX_OPS = 16;
enum Op { READ, WRITE, STATUS, RESET };

void check(bool ok) {
  if (!ok) std::abort();
}

bool read_all(int fd, uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = read(fd, buf, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Reads the requests until the program closes its end; every complete one
// must be a well-formed request carrying the next sequence number.
void drain_requests(int fd) {
  uint32_t expected = 1;
  FrameBytes raw{};
  std::vector<uint8_t> payload;
  while (read_all(fd, raw.data(), raw.size())) {
    const FrameHeader h = bridge_frame_decode(raw);
    check(bridge_frame_magic_is(h, FRAME_MAGIC_REQUEST) && h.version == FRAME_VERSION);
    check(h.reserved == 0 && h.status == 0 && h.sequence == expected++);
    switch (h.command) {
      case CMD_READ:
        check(h.length >= 1 && h.length <= FRAME_PAYLOAD_MAX && h.crc == 0);
        break;
      case CMD_WRITE:
        check(h.length >= 1 && h.length <= FRAME_PAYLOAD_MAX);
        payload.resize(h.length);
        if (!read_all(fd, payload.data(), payload.size())) return;
        check(crc32(payload.data(), payload.size()) == h.crc);
        break;
      case CMD_IDENTIFY:
        check(h.sequence == 1);
        [[fallthrough]];
      case CMD_STATUS:
      case CMD_RESET:
        check(h.address == 0 && h.length == 0 && h.crc == 0);
        break;
      default:
        check(false);
    }
  }
}

// Hands each input's far end of the line to the one drain thread and waits
// until it has read everything the program sent.
class Drain {
 public:
  Drain() : worker_([this] { serve(); }) { worker_.detach(); }
  void start(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    fd_ = fd;
    busy_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait(hold, [this] { return !busy_; });
  }

 private:
  void serve() {
    for (;;) {
      int fd = -1;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        cv_.wait(hold, [this] { return busy_ && fd_ >= 0; });
        fd = fd_;
      }
      drain_requests(fd);
      std::lock_guard<std::mutex> hold(mutex_);
      fd_ = -1;
      busy_ = false;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  int fd_ = -1;
  bool busy_ = false;
  std::thread worker_;
};

void run_op(Backend* b, uint8_t op) {
  const auto kind = static_cast<Op>(op & 3);
  const uint32_t k = op >> 2;
  const size_t len = k * 331 % 2600;
  const uint32_t offset = k * 0x100;
  std::vector<uint8_t> buf(len + 1, 0x5A);
  switch (kind) {
    case READ: {
      const int rc = backend_read(b, offset, buf.data(), len);
      check(rc == 0 || rc == -1);
      check(buf[len] == 0x5A);  // nothing lands past the range
      break;
    }
    case WRITE: {
      for (size_t i = 0; i < len; ++i) buf[i] = static_cast<uint8_t>(i * 7 + k);
      const int rc = backend_write(b, offset, buf.data(), len);
      check(rc == 0 || rc == -1);
      break;
    }
    case STATUS: {
      uint8_t status = 0;
      const int rc = backend_status(b, &status);
      check(rc == 0 || rc == -1);
      break;
    }
    case RESET: {
      const int rc = backend_reset(b);
      check(rc == 0 || rc == -1);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t ops = std::min<size_t>(data[0] % MAX_OPS, size - 1);
  const uint8_t* stream = data + 1 + ops;
  const size_t stream_len = size - 1 - ops;

  int sv[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
  // The whole answer must fit in the line at once: it is written before the
  // program asks anything.
  int room = static_cast<int>(stream_len + 4096);
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < stream_len) {
    const ssize_t n = send(sv[1], stream + sent, stream_len - sent, MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(sv[1], SHUT_WR);
  if (sent < stream_len) {  // the line holds no more; not an input worth running
    close(sv[0]);
    close(sv[1]);
    return 0;
  }
  static Drain* drain = new Drain;  // lives as long as the process
  drain->start(sv[1]);

  Backend b{};
  const int opened = bridge_attach(&b, sv[0], "fuzz-line");
  check(opened == 0 || opened == -1);
  if (opened == 0) {
    BridgeInfo info{};
    check(backend_bridge_info(&b, &info) == 0);
    check(info.protocol == 1 && info.max_transfer >= 1 && info.max_transfer <= FRAME_PAYLOAD_MAX);
    for (size_t i = 0; i < ops; ++i) run_op(&b, data[1 + i]);
    backend_close(&b);  // closes sv[0], which ends the drain
  } else {
    Backend untouched{};
    check(std::memcmp(&b, &untouched, sizeof b) == 0);
  }
  drain->wait();
  close(sv[1]);
  return 0;
}
