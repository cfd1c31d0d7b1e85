/*
 * Serves bridge requests one at a time from a file descriptor. sim_serve waits for input and
 * watches the stop flag; sim_serve_one reads a frame, counts and logs it, carries it out on the
 * cartridge in memory and sends the answer. Faults act at three points: before execution they can
 * block changes, after it they alter status, payload or delivery, and last they falsify header
 * fields. All of this state sits in BridgeSim without locking, so one thread at a time may serve
 * it.
 */
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "backend/crc32.h"
#include "backend/frame.h"
#include "common/le.h"
#include "sim/bridge_sim.h"

namespace {

// A request that stalls this long in the middle of a frame is dropped.
constexpr int FRAME_GAP_MS = 1000;
// How often sim_serve looks at its stop flag while the line is idle.
constexpr int IDLE_POLL_MS = 100;
// Largest payload the emulator takes in or sends out in one frame.
constexpr uint32_t ANSWER_MAX = 4096;
// Filler of the extra bytes of an over-long answer.
constexpr uint8_t FILLER = 0xEE;

enum IoResult { IO_OK, IO_CLOSED, IO_STALLED };

// Fills buf completely or says why not. The time limit applies to each wait, not to the whole
// read, so a slow sender that keeps sending is not dropped. On a stall the bytes already taken are
// gone from the line.
IoResult sim_read(int fd, uint8_t* buf, size_t count) {
  while (count > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, FRAME_GAP_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return IO_CLOSED;
    }
    if (ready == 0) return IO_STALLED;
    const ssize_t n = read(fd, buf, count);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return IO_CLOSED;
    }
    if (n == 0) return IO_CLOSED;
    buf += n;
    count -= static_cast<size_t>(n);
  }
  return IO_OK;
}

// Takes in count payload bytes; those beyond the buffer are read and dropped.
IoResult sim_read_payload(int fd, uint8_t* buf, size_t room, size_t count) {
  // With room for 4096 and a count of 5000, the last 904 bytes go to the sink in pieces of 256,
  // 256, 256 and 136. Reading them keeps the line in step, so the next read starts at a header.
  const size_t kept = std::min(room, count);
  IoResult r = sim_read(fd, buf, kept);
  uint8_t sink[256];
  for (size_t left = count - kept; r == IO_OK && left > 0;) {
    const size_t piece = std::min(left, sizeof sink);
    r = sim_read(fd, sink, piece);
    left -= piece;
  }
  return r;
}

IoResult sim_write(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, 5 * FRAME_GAP_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return IO_CLOSED;
    }
    // A peer that takes nothing for five seconds is treated like one that hung up.
    if (ready == 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return IO_CLOSED;
    const ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return IO_CLOSED;
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
  return IO_OK;
}

void sim_sleep_us(uint64_t us) {
  timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
  // nanosleep puts the time still to go back into left, so a signal does not shorten the wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int sim_command_index(uint8_t command) {
  switch (command) {
    case CMD_IDENTIFY: return 0;
    case CMD_READ: return 1;
    case CMD_WRITE: return 2;
    case CMD_STATUS: return 3;
    case CMD_RESET: return 4;
    default: return -1;
  }
}

void sim_log_request(BridgeSim* sim, const SimRequest& r) {
  if (sim->log != nullptr) {
    try {
      sim->log->push_back(r);
    } catch (const std::bad_alloc&) {
      // The log is for inspection only; serving goes on without the entry.
    }
  }
  if (sim->log_file != nullptr) {
    std::fprintf(sim->log_file,
                 "request %u: command 0x%02x sequence %u address 0x%08x length %u crc 0x%08x "
                 "payload %u\n",
                 sim->requests, static_cast<unsigned>(r.command), r.sequence, r.address, r.length,
                 r.crc, r.payload_size);
    std::fflush(sim->log_file);
  }
}

bool sim_in_range(const BridgeSim* sim, uint32_t address, uint32_t length) {
  // The sum is made in 64 bits: address 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
  // pass. A length of 0 right at the end is in range.
  return static_cast<uint64_t>(address) + length <= sim->size;
}

// Whether a write request may be stored: 0, or the status that refuses it.
uint32_t sim_write_status(const BridgeSim* sim, const FrameHeader& req, const uint8_t* payload,
                          bool payload_kept) {
  // This test has to come first, because the crc below reads req.length bytes and a longer payload
  // was not kept whole. The order also decides which status a request with several errors gets.
  if (!payload_kept || req.length > sim->max_transfer) return SIM_STATUS_TOO_LONG;
  if (req.length != 0 && crc32(payload, req.length) != req.crc) return SIM_STATUS_BAD_CRC;
  if (!sim_in_range(sim, req.address, req.length)) return SIM_STATUS_OUT_OF_RANGE;
  return 0;
}

// Stores len bytes at address, in the image file first when there is one: 0 or -1.
int sim_store(BridgeSim* sim, uint32_t address, const uint8_t* data, uint32_t len) {
  // The file goes first so that a failed or short write leaves the copy in memory as it was.
  if (sim->image_fd >= 0 &&
      pwrite(sim->image_fd, data, len, static_cast<off_t>(address)) != static_cast<ssize_t>(len)) {
    return -1;
  }
  std::memcpy(sim->cartridge + address, data, len);
  return 0;
}

// Carries out one well-formed request: its status, and its payload in out.
// Writes and resets change nothing unless apply is set.
uint32_t sim_carry_out(BridgeSim* sim, const FrameHeader& req, const uint8_t* payload,
                       bool payload_kept, uint8_t* out, uint32_t* out_len, bool apply) {
  *out_len = 0;
  switch (req.command) {
    case CMD_IDENTIFY: {
      std::span<uint8_t> record(out, 16);
      le32_put(record, 0, sim->protocol);
      le32_put(record, 4, sim->max_transfer);
      le32_put(record, 8, sim->firmware);
      le32_put(record, 12, sim->capabilities);
      *out_len = 16;
      return 0;
    }
    case CMD_READ:
      // max_transfer can be set above ANSWER_MAX, so the buffer's own limit is tested as well.
      if (req.length > sim->max_transfer || req.length > ANSWER_MAX) return SIM_STATUS_TOO_LONG;
      if (!sim_in_range(sim, req.address, req.length)) return SIM_STATUS_OUT_OF_RANGE;
      if (req.length != 0) std::memcpy(out, sim->cartridge + req.address, req.length);
      *out_len = req.length;
      return 0;
    case CMD_WRITE: {
      const uint32_t status = sim_write_status(sim, req, payload, payload_kept);
      if (status != 0) return status;
      // Without apply a valid write still returns 0, which is how a dropped write gets answered as
      // done.
      if (apply && req.length != 0) {
        if (sim_store(sim, req.address, payload, req.length) != 0) {
          return SIM_STATUS_CARTRIDGE_FAULT;
        }
        ++sim->stats.writes_applied;
      }
      return 0;
    }
    case CMD_STATUS:
      out[0] = sim->controller;
      *out_len = 1;
      return 0;
    case CMD_RESET:
      if (apply) sim->controller = static_cast<uint8_t>(sim->controller & ~SIM_CTRL_ERROR);
      return 0;
    default:
      return SIM_STATUS_BAD_COMMAND;
  }
}

// The write the power went in: one that would be stored stores its first
// power_cut_keep bytes (fewer than it carries) and nothing more.
void sim_tear_write(BridgeSim* sim, const FrameHeader& req, const uint8_t* payload,
                    uint32_t payload_size) {
  // Keeping 16 bytes of a 64-byte write stores the first 16. Keeping 64 or more would complete the
  // write, so nothing is stored then.
  const uint32_t keep = std::min(sim->power_cut_keep, req.length);
  if (keep == 0 || keep == req.length ||
      sim_write_status(sim, req, payload, payload_size <= ANSWER_MAX) != 0) {
    return;
  }
  sim_store(sim, req.address, payload, keep);
}

uint32_t sim_fault_value(const SimFault& f, uint32_t fallback) {
  return f.value != 0 ? f.value : fallback;
}

bool sim_fault_hits(const BridgeSim* sim, const SimFault& f) {
  // sim->requests is already the current request's number, because sim_serve_one raises it before
  // any fault is looked up.
  return f.request == 0 || f.request == sim->requests;
}

// Whether the current request may change the cartridge: an error status
// fault stops any request, a drop fault a write, which is still checked and
// answered as if it had been stored.
bool sim_fault_lets_apply(const BridgeSim* sim, const FrameHeader& req) {
  for (size_t i = 0; i < sim->fault_count; ++i) {
    const SimFault& f = sim->faults[i];
    if (!sim_fault_hits(sim, f)) continue;
    if (f.kind == SIM_FAULT_STATUS || f.kind == SIM_FAULT_STATUS_PAYLOAD) return false;
    if (f.kind == SIM_FAULT_DROP && req.command == CMD_WRITE) return false;
  }
  return true;
}

// An answer before it is framed.
struct SimAnswer {
  uint32_t status;
  uint8_t* payload;  // room for ANSWER_MAX bytes
  uint32_t length;
  bool silent;       // nothing is sent
  uint32_t cut_at;   // only this many frame bytes are sent; 0: all
};

// The faults of the current request that change status, payload or delivery.
void sim_spoil_answer(const BridgeSim* sim, SimAnswer* a) {
  // Faults act in script order on the same answer. For a write, which has no payload, "short" then
  // "status-payload" leaves one byte, while the reverse order leaves none.
  for (size_t i = 0; i < sim->fault_count; ++i) {
    const SimFault& f = sim->faults[i];
    if (!sim_fault_hits(sim, f)) continue;
    switch (f.kind) {
      case SIM_FAULT_STATUS:
        a->status = sim_fault_value(f, SIM_STATUS_CARTRIDGE_FAULT);
        a->length = 0;
        break;
      case SIM_FAULT_STATUS_PAYLOAD:
        a->status = sim_fault_value(f, SIM_STATUS_CARTRIDGE_FAULT);
        if (a->length == 0) {
          a->payload[0] = 0;
          a->length = 1;
        }
        break;
      case SIM_FAULT_LONG: {
        const uint32_t grown = std::min(ANSWER_MAX, a->length + sim_fault_value(f, 1));
        std::memset(a->payload + a->length, FILLER, grown - a->length);
        a->length = grown;
        break;
      }
      case SIM_FAULT_SHORT:
        // The min stops at zero: 5 bytes fewer than 3 gives 0 instead of wrapping.
        a->length -= std::min(a->length, sim_fault_value(f, 1));
        break;
      case SIM_FAULT_SILENT:
        a->silent = true;
        break;
      case SIM_FAULT_HALF:
        a->cut_at = sim_fault_value(f, FRAME_HEADER_SIZE / 2);
        break;
      default:
        break;
    }
  }
}

// The faults of the current request that spoil a header field.
void sim_spoil_header(const BridgeSim* sim, FrameHeader* h) {
  for (size_t i = 0; i < sim->fault_count; ++i) {
    const SimFault& f = sim->faults[i];
    if (!sim_fault_hits(sim, f)) continue;
    switch (f.kind) {
      case SIM_FAULT_MAGIC: h->magic[3] = 'Q'; break;
      case SIM_FAULT_VERSION: h->version = FRAME_VERSION + 1; break;
      case SIM_FAULT_COMMAND: h->command = static_cast<uint8_t>(h->command ^ 0x80); break;
      case SIM_FAULT_SEQUENCE: h->sequence += 1; break;
      // Flipping one bit is certain to break a correct crc, even the 0 of an empty payload; a
      // second crc fault on the same request flips it back.
      case SIM_FAULT_CRC: h->crc ^= 1; break;
      default: break;
    }
  }
}

}  // namespace

BridgeSim sim_make(uint8_t* cartridge, uint32_t size) {
  BridgeSim sim{};
  sim.cartridge = cartridge;
  sim.size = size;
  // Zero would be a valid descriptor here, and in power_cut_after it would cut from the first
  // write, so both need -1 for "off".
  sim.image_fd = -1;
  sim.protocol = 1;
  sim.max_transfer = FRAME_PAYLOAD_MAX;
  sim.firmware = SIM_DEFAULT_FIRMWARE;
  sim.capabilities = SIM_DEFAULT_CAPABILITIES;
  sim.controller = SIM_CTRL_PRESENT | SIM_CTRL_READY;
  sim.power_cut_after = -1;
  return sim;
}

SimOutcome sim_serve_one(BridgeSim* sim, int fd) {
  FrameBytes head{};
  IoResult io = sim_read(fd, head.data(), head.size());
  if (io != IO_OK) return io == IO_CLOSED ? SIM_CLOSED : SIM_DROPPED;
  const FrameHeader req = bridge_frame_decode(head);
  const bool framed = bridge_frame_magic_is(req, FRAME_MAGIC_REQUEST) && req.version == FRAME_VERSION;
  // Only a well-formed write carries a payload; in a read the length is the number of bytes asked
  // for, and waiting for them would stall.
  const uint32_t payload_size = framed && req.command == CMD_WRITE ? req.length : 0;
  uint8_t payload[ANSWER_MAX];
  io = sim_read_payload(fd, payload, sizeof payload, payload_size);
  if (io != IO_OK) return io == IO_CLOSED ? SIM_CLOSED : SIM_DROPPED;

  // Counted only once the whole frame is in, so a request dropped halfway does not shift the
  // numbers that faults refer to.
  ++sim->requests;
  ++sim->stats.requests;
  sim->stats.bytes_in += FRAME_HEADER_SIZE + payload_size;
  const int index = sim_command_index(req.command);
  if (index >= 0) ++sim->stats.by_command[index];
  sim_log_request(sim, {req.command, req.sequence, req.address, req.length, req.crc, payload_size});

  if (framed && req.command == CMD_WRITE) {
    ++sim->writes;
    // With a cut after 2, writes 1 and 2 are served, write 3 may be torn and later ones are
    // ignored. Refused writes count too. The ready bit stays off afterwards, since a reset clears
    // only the error bit.
    if (sim->power_cut_after >= 0 && sim->writes > sim->power_cut_after) {
      if (sim->writes == sim->power_cut_after + 1) sim_tear_write(sim, req, payload, payload_size);
      sim->controller = static_cast<uint8_t>(sim->controller & ~SIM_CTRL_READY);
      return SIM_WITHHELD;
    }
  }

  uint8_t frame[FRAME_HEADER_SIZE + ANSWER_MAX];
  // The payload is built right behind the space for the header, so the finished frame goes out in
  // one piece. The bad-frame status stands unless the request is well formed.
  SimAnswer answer{SIM_STATUS_BAD_FRAME, frame + FRAME_HEADER_SIZE, 0, false, 0};
  if (framed) {
    answer.status = sim_carry_out(sim, req, payload, payload_size <= sizeof payload,
                                  answer.payload, &answer.length, sim_fault_lets_apply(sim, req));
  }
  sim_spoil_answer(sim, &answer);

  FrameHeader resp{};
  for (size_t i = 0; i < 4; ++i) resp.magic[i] = FRAME_MAGIC_RESPONSE[i];
  resp.version = FRAME_VERSION;
  resp.command = req.command;
  resp.sequence = req.sequence;
  resp.status = answer.status;
  resp.length = answer.length;
  // Computed after the payload faults, so a longer or shorter answer still has a matching crc and
  // only its length is wrong.
  resp.crc = answer.length != 0 ? crc32(answer.payload, answer.length) : 0;
  sim_spoil_header(sim, &resp);
  const uint32_t status = answer.status;
  const uint32_t out_len = answer.length;
  const bool silent = answer.silent;
  const uint32_t cut_at = answer.cut_at;
  // Set after the answer is built, so a status request shows the failures before it, not its own.
  if (status != 0) sim->controller |= SIM_CTRL_ERROR;

  uint32_t total = static_cast<uint32_t>(FRAME_HEADER_SIZE) + out_len;
  // A cut at or beyond the frame's end leaves the answer whole, and it then counts as answered.
  const bool halted = silent || (cut_at != 0 && cut_at < total);
  if (halted) total = silent ? 0 : cut_at;
  const uint64_t line_bytes = FRAME_HEADER_SIZE + payload_size + total;
  uint64_t wait_us = sim->delay_us;
  // 500 bytes at 1000 bytes per second add 500000 microseconds. Bytes that are withheld are not
  // charged.
  if (sim->byte_rate != 0) wait_us += line_bytes * 1000000u / sim->byte_rate;
  if (wait_us != 0) sim_sleep_us(wait_us);
  if (total == 0) return SIM_WITHHELD;

  const FrameBytes head_out = bridge_frame_encode(resp);
  std::memcpy(frame, head_out.data(), head_out.size());
  if (sim_write(fd, frame, total) != IO_OK) return SIM_CLOSED;
  sim->stats.bytes_out += total;
  if (halted) return SIM_WITHHELD;
  ++sim->stats.answered;
  return SIM_ANSWERED;
}

SimEnd sim_serve(BridgeSim* sim, int fd, const std::atomic<int>* stop) {
  for (;;) {
    if (stop != nullptr && *stop != 0) return SIM_END_STOP;
    pollfd p{fd, POLLIN, 0};
    // The timeout bounds how long a stop set just before the wait can go unnoticed.
    const int ready = poll(&p, 1, IDLE_POLL_MS);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return SIM_END_HANGUP;
    }
    if (ready == 0) continue;
    // Input is tested before hang-up, so bytes sent by a peer that has since left are still read.
    if ((p.revents & POLLIN) == 0) return SIM_END_HANGUP;
    // A stop that arrived with the request goes first.
    if (stop != nullptr && *stop != 0) return SIM_END_STOP;
    switch (sim_serve_one(sim, fd)) {
      case SIM_CLOSED: return SIM_END_HANGUP;
      case SIM_WITHHELD:
        if (sim->end_on_silence) return SIM_END_SILENT;
        break;
      default: break;
    }
  }
}
