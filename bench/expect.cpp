#include "bench/expect.h"

namespace {

constexpr uint64_t FRAME_HEADER = 28;   // every request and every response
constexpr uint64_t IDENTIFY_RECORD = 16;
constexpr uint64_t RAW_CHUNK = 1024;
constexpr uint64_t FORMAT_CHUNK = 1024;
constexpr uint64_t SUPERBLOCK = 256;
constexpr uint64_t META = 512;
constexpr uint64_t BLOCK = 256;

WireCost bench_times(WireCost c, uint64_t n) { return {c.exchanges * n, c.bytes * n}; }

}  // namespace

WireCost bench_add(WireCost a, WireCost b) {
  return {a.exchanges + b.exchanges, a.bytes + b.bytes};
}

WireCost bench_transfer_cost(uint64_t len, uint32_t max_transfer) {
  // Each chunk is one request header and one response header; the payload
  // travels once, in the request (write) or in the response (read).
  const uint64_t n = (len + max_transfer - 1) / max_transfer;
  return {n, n * 2 * FRAME_HEADER + len};
}

WireCost bench_verified_cost(uint64_t len, uint32_t max_transfer) {
  return bench_times(bench_transfer_cost(len, max_transfer), 2);
}

WireCost bench_open_cost() { return {1, 2 * FRAME_HEADER + IDENTIFY_RECORD}; }

WireCost bench_mount_cost(uint32_t max_transfer) {
  return bench_add(bench_transfer_cost(SUPERBLOCK, max_transfer),
                   bench_times(bench_transfer_cost(META, max_transfer), 2));
}

WireCost bench_verify_cost(const VolumeShape& v, uint32_t max_transfer) {
  WireCost c{};
  for (uint32_t size : v.file_sizes) {
    for (uint64_t left = size; left != 0;) {
      const uint64_t piece = left < BLOCK ? left : BLOCK;
      c = bench_add(c, bench_transfer_cost(piece, max_transfer));
      left -= piece;
    }
  }
  return c;
}

WireCost bench_put_cost(uint32_t size, uint32_t max_transfer) {
  const uint64_t blocks = size == 0 ? 1 : (size + BLOCK - 1) / BLOCK;
  return bench_add(bench_times(bench_verified_cost(BLOCK, max_transfer), blocks),
                   bench_commit_cost(max_transfer));
}

WireCost bench_commit_cost(uint32_t max_transfer) {
  return bench_verified_cost(META, max_transfer);
}

WireCost bench_raw_write_cost(uint64_t len, uint32_t max_transfer) {
  WireCost c{};
  for (uint64_t at = 0; at < len; at += RAW_CHUNK) {
    const uint64_t chunk = len - at < RAW_CHUNK ? len - at : RAW_CHUNK;
    c = bench_add(c, bench_verified_cost(chunk, max_transfer));
  }
  return c;
}

WireCost bench_format_cost(uint32_t kib, uint32_t max_transfer) {
  WireCost c = bench_times(bench_transfer_cost(FORMAT_CHUNK, max_transfer), kib);
  c = bench_add(c, bench_times(bench_verified_cost(META, max_transfer), 2));
  return bench_add(c, bench_verified_cost(SUPERBLOCK, max_transfer));
}

double bench_model_bound_us(WireCost c, uint32_t delay_us, uint32_t byte_rate) {
  double us = static_cast<double>(c.exchanges) * delay_us;
  if (byte_rate != 0) us += static_cast<double>(c.bytes) * 1e6 / byte_rate;
  return us;
}
