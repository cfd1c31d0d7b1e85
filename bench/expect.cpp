#include "bench/expect.h"

namespace {

constexpr uint64_t FRAME_HEADER = 28;  // every request and every response
constexpr uint64_t IDENTIFY_RECORD = 16;
constexpr uint64_t BLOCK = 256;
constexpr uint64_t VOLUME_HEAD = 1280;  // superblock 256, copy A 512, copy B 512
constexpr uint64_t META = 512;
constexpr uint64_t SUPERBLOCK = 256;
constexpr uint64_t CHUNK = 1024;  // raw-write's and format's unit of failure

WireCost bench_times(WireCost c, uint64_t n) { return {c.exchanges * n, c.bytes * n}; }

WireCost bench_need_verified(uint64_t len, uint32_t max_transfer) {
  return bench_times(bench_need_transfer(len, max_transfer), 2);
}

// Whole 1024-byte chunks of len bytes and the shorter last one, each as cost.
template <typename F>
WireCost bench_per_chunk(uint64_t len, F cost) {
  WireCost c{};
  for (uint64_t at = 0; at < len; at += CHUNK) c = bench_add(c, cost(len - at < CHUNK ? len - at : CHUNK));
  return c;
}

}  // namespace

WireCost bench_add(WireCost a, WireCost b) {
  return {a.exchanges + b.exchanges, a.bytes + b.bytes};
}

WireCost bench_need_transfer(uint64_t len, uint32_t max_transfer) {
  // Each piece is one request header and one response header; the payload
  // travels once, in the request (write) or in the response (read).
  const uint64_t n = (len + max_transfer - 1) / max_transfer;
  return {n, n * 2 * FRAME_HEADER + len};
}

WireCost bench_need_open() { return {1, 2 * FRAME_HEADER + IDENTIFY_RECORD}; }

WireCost bench_need_mount(uint32_t max_transfer) {
  return bench_need_transfer(VOLUME_HEAD, max_transfer);
}

WireCost bench_need_commit(uint32_t max_transfer) {
  WireCost c = bench_need_transfer(1, max_transfer);
  c = bench_add(c, bench_need_transfer(META - 1, max_transfer));
  c = bench_add(c, bench_need_transfer(1, max_transfer));
  c = bench_add(c, bench_need_transfer(META, max_transfer));
  return bench_add(c, bench_need_transfer(1, max_transfer));
}

WireCost bench_need_medium_check(uint32_t max_transfer) {
  return bench_need_transfer(VOLUME_HEAD, max_transfer);
}

WireCost bench_need_probe() { return bench_need_transfer(1, 1); }

WireCost bench_need_verify(const VolumeShape& v, uint32_t max_transfer) {
  WireCost c{};
  for (uint32_t size : v.file_sizes) c = bench_add(c, bench_need_transfer(size, max_transfer));
  return c;
}

WireCost bench_need_put_data(uint32_t size, uint32_t max_transfer) {
  const uint64_t blocks = size == 0 ? 1 : (size + BLOCK - 1) / BLOCK;
  return bench_need_verified(blocks * BLOCK, max_transfer);
}

WireCost bench_need_raw_write(uint64_t len, uint32_t max_transfer) {
  return bench_per_chunk(len, [&](uint64_t chunk) { return bench_need_verified(chunk, max_transfer); });
}

WireCost bench_need_format(uint32_t kib, uint32_t max_transfer) {
  WireCost c = bench_per_chunk(uint64_t{kib} * CHUNK, [&](uint64_t chunk) {
    return bench_need_transfer(chunk, max_transfer);
  });
  c = bench_add(c, bench_times(bench_need_verified(META, max_transfer), 2));
  return bench_add(c, bench_need_verified(SUPERBLOCK, max_transfer));
}

double bench_model_bound_us(WireCost c, uint32_t delay_us, uint32_t byte_rate) {
  double us = static_cast<double>(c.exchanges) * delay_us;
  if (byte_rate != 0) us += static_cast<double>(c.bytes) * 1e6 / byte_rate;
  return us;
}
