// What each command needs on the bridge, worked out from the job alone: the
// files on the volume, the bridge's max_transfer and what each command must
// do. Never from quivet's own code, so waste in it shows as excess.
#pragma once

#include <cstdint>
#include <vector>

/// Exchanges and bytes on the wire (request and response frames together).
struct WireCost {
  uint64_t exchanges;
  uint64_t bytes;
};

/// What a benchmark volume holds, as its active metadata says.
struct VolumeShape {
  uint32_t total_blocks;
  std::vector<uint32_t> file_sizes;  // every file, in slot order
  uint32_t largest;                  // size of the largest file
};

/// One read or one write of len bytes: a frame pair per max_transfer bytes.
WireCost bench_need_transfer(uint64_t len, uint32_t max_transfer);
/// Opening the bridge: the identify exchange.
WireCost bench_need_open();
/// Mounting: the superblock and both metadata copies, 1280 bytes from 0.
WireCost bench_need_mount(uint32_t max_transfer);
/// A commit that no tear can pass off as valid: the standby copy's first
/// byte, bytes 1 to 511, the first byte again, then read-backs of all 512
/// bytes and of the first byte.
WireCost bench_need_commit(uint32_t max_transfer);
/// The folder's check before the first write of a change: the 1280-byte
/// head read again, as the mount reads it.
WireCost bench_need_medium_check(uint32_t max_transfer);
/// The size probe before raw-write and format: 1 byte at length - 1.
WireCost bench_need_probe();
/// Reading every file whole (an empty file costs nothing).
WireCost bench_need_verify(const VolumeShape& v, uint32_t max_transfer);
/// The data of a put of size bytes: its zero-padded extent written and read
/// back (the commit comes on top).
WireCost bench_need_put_data(uint32_t size, uint32_t max_transfer);
/// raw-write of len bytes, after the probe: each 1024-byte chunk written and
/// read back before the next, since a failure is reported per chunk and
/// stops there.
WireCost bench_need_raw_write(uint64_t len, uint32_t max_transfer);
/// format of kib KiB, after the probe: the erase in 1024-byte writes (a
/// failure stops at its chunk), both copies of 512 bytes and the 256-byte
/// superblock written and read back.
WireCost bench_need_format(uint32_t kib, uint32_t max_transfer);

/// Sum of two costs.
WireCost bench_add(WireCost a, WireCost b);

/// Time in microseconds the line model needs at least for these exchanges:
/// the per-exchange delay for each one plus every byte at the byte rate.
double bench_model_bound_us(WireCost c, uint32_t delay_us, uint32_t byte_rate);
