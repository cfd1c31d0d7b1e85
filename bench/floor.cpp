/*
 * Plays a list of requests to the bridge over a terminal, one at a time, and measures wall and CPU
 * time. bench_floor_run opens the line, has bench_floor_line set it up and hands each request to
 * bench_floor_exchange, which builds, sends, reads and checks. The exchanges share one static
 * buffer for request and answer, so runs must not overlap. The first failure ends the list.
 */
#include "bench/floor.h"

#include <fcntl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend/crc32.h"
#include "backend/frame.h"
#include "bench/spawn.h"

namespace {

// A read returns after this long without a byte (tenths of a second).
constexpr cc_t FLOOR_TIMEOUT_DS = 50;

using FloorFrame = std::array<uint8_t, FRAME_HEADER_SIZE + FRAME_PAYLOAD_MAX>;

int64_t bench_thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Raw line; a read waits for the first byte (up to the timeout) and returns
// what has arrived, so the poll that quivet makes before each read is the
// terminal's own wait here.
int bench_floor_line(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return -1;
  // cfmakeraw can set VMIN and VTIME itself, as glibc's does, so the values wanted here go in
  // after it.
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = FLOOR_TIMEOUT_DS;
  return tcsetattr(fd, TCSANOW, &tio);
}

// The loop goes round again only after a signal or a short write; otherwise the request leaves in
// one call.
int bench_floor_write(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// The timeout counts for each read, so an answer that keeps arriving may take longer in total.
int bench_floor_read(int fd, uint8_t* buf, size_t count) {
  while (count > 0) {
    const ssize_t n = read(fd, buf, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;  // 0: the timeout passed
    buf += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

// One exchange: 0, or -1 with a message.
int bench_floor_exchange(int fd, const NeedRequest& r, uint32_t sequence, FloorFrame* frame) {
  const bool write = r.command == CMD_WRITE;
  uint8_t* payload = frame->data() + FRAME_HEADER_SIZE;
  // The buffer has room for FRAME_PAYLOAD_MAX bytes behind the header; a longer request would run
  // past its end.
  if (r.length > FRAME_PAYLOAD_MAX) {
    std::fprintf(stderr, "bench: floor: request %u carries %u bytes\n", sequence, r.length);
    return -1;
  }
  FrameHeader req{};
  std::memcpy(req.magic, FRAME_MAGIC_REQUEST.data(), FRAME_MAGIC_REQUEST.size());
  req.version = FRAME_VERSION;
  req.command = r.command;
  req.sequence = sequence;
  req.address = r.address;
  // An identify keeps length 0 in its request, although r.length bytes are due in the answer.
  if (r.command == CMD_READ || write) req.length = r.length;
  // A write carries whatever the buffer holds: the bytes do not change the cost.
  if (write) req.crc = crc32(payload, r.length);
  const FrameBytes head = bridge_frame_encode(req);
  // The header is copied in right before the payload so that one write can send both.
  std::memcpy(frame->data(), head.data(), head.size());
  if (bench_floor_write(fd, frame->data(), FRAME_HEADER_SIZE + (write ? r.length : 0)) != 0) {
    std::fprintf(stderr, "bench: floor: request %u not sent\n", sequence);
    return -1;
  }

  // The answer's full size is known beforehand, so header and payload are read together. An answer
  // that stops short of it ends in the timeout, before its status is looked at.
  const uint32_t due = write ? 0 : r.length;  // the answer's payload
  if (bench_floor_read(fd, frame->data(), FRAME_HEADER_SIZE + due) != 0) {
    std::fprintf(stderr, "bench: floor: no whole answer to request %u\n", sequence);
    return -1;
  }
  FrameBytes in{};
  std::memcpy(in.data(), frame->data(), in.size());
  const FrameHeader resp = bridge_frame_decode(in);
  // The checksum is compared last, once the length is known to match, and only when a payload is
  // due.
  if (!bridge_frame_magic_is(resp, FRAME_MAGIC_RESPONSE) || resp.version != FRAME_VERSION ||
      resp.command != r.command || resp.sequence != sequence || resp.status != 0 ||
      resp.length != due || (due != 0 && crc32(payload, due) != resp.crc)) {
    std::fprintf(stderr, "bench: floor: bad answer to request %u (status %u)\n", sequence,
                 resp.status);
    return -1;
  }
  return 0;
}

}  // namespace

int bench_floor_run(const std::string& device, const std::vector<NeedRequest>& requests,
                    FloorRun* out) {
  static FloorFrame frame;
  // Both clocks start before the open and stop after the close, so line set-up is part of the
  // cost. When the open fails, out is left untouched.
  const int64_t wall0 = bench_now_ns();
  const int64_t cpu0 = bench_thread_cpu_ns();
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "bench: floor: cannot open %s: %s\n", device.c_str(),
                 std::strerror(errno));
    return -1;
  }
  int rc = bench_floor_line(fd);
  uint32_t sequence = 0;
  for (const NeedRequest& r : requests) {
    // A failed line set-up also stops here, before the first request; the descriptor is still
    // closed and the times are still filled in.
    if (rc != 0) break;
    rc = bench_floor_exchange(fd, r, ++sequence, &frame);
  }
  close(fd);
  out->wall_ns = bench_now_ns() - wall0;
  out->cpu_ns = bench_thread_cpu_ns() - cpu0;
  return rc;
}
