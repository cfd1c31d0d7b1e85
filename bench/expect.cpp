/*
 * Works out the cost of each job by arithmetic alone, without touching a device. A job is cut into
 * pieces no longer than max_transfer, the pieces become a request list with its totals, and
 * bench_add joins such lists in the order the job performs them. Larger jobs are sums of smaller
 * ones, so counts, bytes and requests stay in step.
 */
#include "bench/expect.h"

#include <utility>

#include "backend/frame.h"

namespace {

constexpr uint64_t FRAME_HEADER = 28;  // every request and every response
constexpr uint32_t IDENTIFY_RECORD = 16;
constexpr uint64_t BLOCK = 256;
constexpr uint64_t VOLUME_HEAD = 1280;  // superblock 256, copy A 512, copy B 512
constexpr uint64_t META = 512;
constexpr uint64_t SUPERBLOCK = 256;
constexpr uint64_t CHUNK = 1024;  // raw-write's and format's unit of failure

// The counts of a list of exchanges: each is one request header and one
// response header, and its payload travels once.
WireCost bench_cost_of(std::vector<NeedRequest> requests) {
  // The size is taken before the list is moved away. One identify costs 2 * 28 + 16 = 72 bytes.
  WireCost c{requests.size(), 0, {}};
  for (const NeedRequest& r : requests) c.bytes += 2 * FRAME_HEADER + r.length;
  c.requests = std::move(requests);
  return c;
}

// len bytes from address base in pieces of at most max_transfer bytes.
WireCost bench_need_pieces(uint8_t command, uint64_t base, uint64_t len, uint32_t max_transfer) {
  // With max_transfer 1024, 1280 bytes become 1024 at base and 256 at base + 1024; a len of 0
  // gives no request. max_transfer must not be 0, or the loop would not advance.
  std::vector<NeedRequest> requests;
  for (uint64_t at = 0; at < len; at += max_transfer) {
    const uint64_t piece = len - at < max_transfer ? len - at : max_transfer;
    requests.push_back({command, static_cast<uint32_t>(base + at), static_cast<uint32_t>(piece)});
  }
  return bench_cost_of(std::move(requests));
}

// The whole range is written before its first byte is read back: 1024 bytes at max_transfer 256
// are four writes, then four reads.
WireCost bench_need_verified(uint64_t base, uint64_t len, uint32_t max_transfer) {
  return bench_add(bench_need_pieces(CMD_WRITE, base, len, max_transfer),
                   bench_need_pieces(CMD_READ, base, len, max_transfer));
}

// Whole 1024-byte chunks of len bytes from address 0 and the shorter last
// one, each as cost(address, length).
template <typename F>
WireCost bench_per_chunk(uint64_t len, F cost) {
  // For 2500 bytes the chunks are 1024, 1024 and 452. No exchange spans two chunks, since each is
  // costed separately.
  WireCost c{};
  for (uint64_t at = 0; at < len; at += CHUNK) {
    c = bench_add(c, cost(at, len - at < CHUNK ? len - at : CHUNK));
  }
  return c;
}

}  // namespace

// a is taken by value, so the sum grows a copy and the caller's own cost stays as it was, even
// when both arguments are the same object.
WireCost bench_add(WireCost a, const WireCost& b) {
  a.exchanges += b.exchanges;
  a.bytes += b.bytes;
  a.requests.insert(a.requests.end(), b.requests.begin(), b.requests.end());
  return a;
}

WireCost bench_need_read(uint64_t len, uint32_t max_transfer) {
  return bench_need_pieces(CMD_READ, 0, len, max_transfer);
}

WireCost bench_need_write(uint64_t len, uint32_t max_transfer) {
  return bench_need_pieces(CMD_WRITE, 0, len, max_transfer);
}

// Takes no max_transfer, because the bridge announces that value in this very answer.
WireCost bench_need_open() { return bench_cost_of({{CMD_IDENTIFY, 0, IDENTIFY_RECORD}}); }

WireCost bench_need_mount(uint32_t max_transfer) {
  return bench_need_read(VOLUME_HEAD, max_transfer);
}

WireCost bench_need_commit(uint32_t max_transfer) {
  return bench_add(bench_need_standby_clear(max_transfer), bench_need_copy_written(max_transfer));
}

// Single bytes are never split, so this is two exchanges and 2 * 57 = 114 bytes at any
// max_transfer.
WireCost bench_need_standby_clear(uint32_t max_transfer) {
  return bench_add(bench_need_write(1, max_transfer), bench_need_read(1, max_transfer));
}

// The first byte is set only after the full read-back. At max_transfer 256 the steps take 2, 2, 1
// and 1 exchanges, six in all.
WireCost bench_need_copy_written(uint32_t max_transfer) {
  WireCost c = bench_need_write(META - 1, max_transfer);
  c = bench_add(c, bench_need_read(META, max_transfer));
  c = bench_add(c, bench_need_write(1, max_transfer));
  return bench_add(c, bench_need_read(1, max_transfer));
}

WireCost bench_need_medium_check(uint32_t max_transfer) {
  return bench_need_read(VOLUME_HEAD, max_transfer);
}

// Passing 1 as max_transfer still gives exactly one exchange, as the length is 1.
WireCost bench_need_probe() { return bench_need_read(1, 1); }

WireCost bench_need_verify(const VolumeShape& v, uint32_t max_transfer) {
  WireCost c{};
  for (uint32_t size : v.file_sizes) c = bench_add(c, bench_need_read(size, max_transfer));
  return c;
}

WireCost bench_need_put_data(uint32_t size, uint32_t max_transfer) {
  // Rounds up to whole blocks: 257 bytes take two blocks, 512 bytes, and an empty file still takes
  // one. BLOCK is 64-bit, so the sum cannot wrap for sizes near 2^32.
  const uint64_t blocks = size == 0 ? 1 : (size + BLOCK - 1) / BLOCK;
  return bench_need_verified(0, blocks * BLOCK, max_transfer);
}

WireCost bench_need_raw_write(uint64_t len, uint32_t max_transfer) {
  return bench_per_chunk(len, [&](uint64_t at, uint64_t chunk) {
    return bench_need_verified(at, chunk, max_transfer);
  });
}

WireCost bench_need_format(uint32_t kib, uint32_t max_transfer) {
  // kib is widened before the multiplication, so a large size does not wrap at 32 bits.
  WireCost c = bench_per_chunk(uint64_t{kib} * CHUNK, [&](uint64_t at, uint64_t chunk) {
    return at == 0 ? bench_need_verified(at, chunk, max_transfer)
                   : bench_need_pieces(CMD_WRITE, at, chunk, max_transfer);
  });
  // The copies go to 256 and 768 and the superblock to 0 last. For 1 KiB at max_transfer 1024 the
  // total is eight exchanges: four write and read pairs.
  c = bench_add(c, bench_need_verified(SUPERBLOCK, META, max_transfer));
  c = bench_add(c, bench_need_verified(SUPERBLOCK + META, META, max_transfer));
  return bench_add(c, bench_need_verified(0, SUPERBLOCK, max_transfer));
}

// Two exchanges of 114 bytes in all, at 100 us each and 1000000 bytes per second, give 200 + 114 =
// 314 us. A byte_rate of 0 leaves the byte time out and avoids the division.
double bench_model_bound_us(const WireCost& c, uint32_t delay_us, uint32_t byte_rate) {
  double us = static_cast<double>(c.exchanges) * delay_us;
  if (byte_rate != 0) us += static_cast<double>(c.bytes) * 1e6 / byte_rate;
  return us;
}
