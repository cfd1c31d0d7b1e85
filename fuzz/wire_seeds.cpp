/*
 * Builds byte strings that each hold a count of requests, one byte per request, and then the
 * framed answers a willing bridge would send back. One Answers object per seed numbers and
 * collects the frames, so identification has to go in first and the rest in request order. Most
 * seeds vary the transfer limit or the requests; one is patched afterwards to carry an error.
 */
#include "fuzz/wire_seeds.h"

#include <algorithm>

#include "backend/crc32.h"
#include "backend/frame.h"
#include "common/le.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The answers of a bridge that does everything it is asked.
class Answers {
 public:
  void frame(uint8_t command, const Bytes& payload, uint32_t status = 0) {
    FrameHeader h{};
    for (size_t i = 0; i < 4; ++i) h.magic[i] = FRAME_MAGIC_RESPONSE[i];
    h.version = FRAME_VERSION;
    h.command = command;
    // Incremented before use, so the identify answer is number 1 and each later frame takes the
    // next number.
    h.sequence = ++sequence_;
    h.status = status;
    h.length = static_cast<uint32_t>(payload.size());
    h.crc = payload.empty() ? 0 : crc32(payload.data(), payload.size());
    const FrameBytes raw = bridge_frame_encode(h);
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  }
  void identify(uint32_t max_transfer) {
    Bytes record(16, 0);
    const uint32_t fields[4] = {1, max_transfer, 0x010203, 0xF};
    for (size_t f = 0; f < 4; ++f) le32_put(record, f * 4, fields[f]);
    frame(CMD_IDENTIFY, record);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  uint32_t sequence_ = 0;
  Bytes bytes_;
};

// The request byte of the fuzz target and the answers to it.
uint8_t op_byte(int kind, uint32_t k) { return static_cast<uint8_t>(k << 2 | kind); }

void answer(Answers* a, uint8_t op, uint32_t max_transfer) {
  const uint32_t k = op >> 2;
  // Spreads k over lengths below 2600: k = 4 gives 1324, k = 7 gives 2317, and k = 0 gives 0,
  // which adds no frame.
  const size_t len = k * 331 % 2600;
  switch (op & 3) {
    case 0:
    case 1:
      // One answer per chunk: 1324 bytes at a limit of 1000 become frames for 1000 and 324. A
      // limit of 0 would never advance done, so such a seed must not ask for a transfer with a
      // length.
      for (size_t done = 0; done < len;) {
        const size_t chunk = std::min<size_t>(max_transfer, len - done);
        a->frame((op & 3) == 0 ? CMD_READ : CMD_WRITE,
                 (op & 3) == 0 ? Bytes(chunk, static_cast<uint8_t>(done)) : Bytes());
        done += chunk;
      }
      break;
    case 2:
      a->frame(CMD_STATUS, {0x03});
      break;
    default:
      a->frame(CMD_RESET, {});
  }
}

Bytes seed(uint32_t max_transfer, const std::vector<uint8_t>& ops) {
  Answers a;
  a.identify(max_transfer);
  for (uint8_t op : ops) answer(&a, op, max_transfer);
  Bytes s = {static_cast<uint8_t>(ops.size())};
  s.insert(s.end(), ops.begin(), ops.end());
  s.insert(s.end(), a.bytes().begin(), a.bytes().end());
  return s;
}

}  // namespace

std::vector<std::vector<uint8_t>> wire_seeds() {
  const std::vector<uint8_t> mix = {op_byte(0, 4), op_byte(1, 4), op_byte(2, 0), op_byte(3, 0),
                                    op_byte(0, 1)};
  std::vector<Bytes> seeds;
  for (uint32_t max : {1u, 7u, 256u, 1000u, 1024u}) seeds.push_back(seed(max, mix));
  seeds.push_back(seed(1024, {}));
  seeds.push_back(seed(1024, {op_byte(0, 0), op_byte(1, 0)}));  // zero-length transfers
  seeds.push_back(seed(1024, {op_byte(0, 7), op_byte(0, 7), op_byte(1, 7)}));
  Bytes status_error = seed(1024, {op_byte(2, 0)});
  // Skips the count, the one request byte, and the identify answer's header and 16-byte record,
  // then goes 12 bytes into the next header. The checksum covers the payload alone and stays
  // valid.
  status_error[1 + 1 + 16 + 28 + 12] = 5;  // the status answer reports error 5
  seeds.push_back(status_error);
  seeds.push_back(seed(0, {op_byte(2, 0)}));     // a transfer size the open refuses
  seeds.push_back(seed(1025, {op_byte(2, 0)}));
  return seeds;
}
