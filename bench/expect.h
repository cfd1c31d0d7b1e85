// What each command must cost on the bridge and on an image, worked out from
// the command's own algorithm and the volume's actual contents.
#pragma once

#include <cstdint>
#include <vector>

/// Exchanges and bytes on the wire (request and response frames together).
struct WireCost {
  uint64_t exchanges;
  uint64_t bytes;
};

/// What the benchmark volume holds, as its active metadata says.
struct VolumeShape {
  uint32_t total_blocks;
  std::vector<uint32_t> file_sizes;  // every file, in slot order
  uint32_t largest;                  // size of the largest file
};

/// One backend read or write of len bytes: one exchange per max_transfer bytes.
WireCost bench_transfer_cost(uint64_t len, uint32_t max_transfer);
/// A write followed by its read-back.
WireCost bench_verified_cost(uint64_t len, uint32_t max_transfer);
/// Opening the bridge: the identify exchange.
WireCost bench_open_cost();
/// Mounting: superblock, copy A, copy B.
WireCost bench_mount_cost(uint32_t max_transfer);
/// Verify: every file read in pieces of at most one block.
WireCost bench_verify_cost(const VolumeShape& v, uint32_t max_transfer);
/// Put of a new file of size bytes: each data block verified, then the
/// metadata block verified.
WireCost bench_put_cost(uint32_t size, uint32_t max_transfer);
/// A change of one metadata slot (rm, mkdir, rmdir): one verified metadata write.
WireCost bench_commit_cost(uint32_t max_transfer);
/// raw-write of len bytes: per 1024-byte chunk a write and its read-back.
WireCost bench_raw_write_cost(uint64_t len, uint32_t max_transfer);
/// format: erase in 1024-byte writes, two verified metadata copies, a
/// verified superblock.
WireCost bench_format_cost(uint32_t kib, uint32_t max_transfer);

/// Sum of two costs.
WireCost bench_add(WireCost a, WireCost b);

/// Time in microseconds the line model needs at least for these exchanges:
/// the per-exchange delay for each one plus every byte at the byte rate.
double bench_model_bound_us(WireCost c, uint32_t delay_us, uint32_t byte_rate);
