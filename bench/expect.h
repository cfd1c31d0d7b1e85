// What each command needs on the bridge, worked out from the job alone: the
// files on the volume, the bridge's max_transfer and what each command must
// do. Never from quivet's own code, so waste in it shows as excess. A need
// is made of the exchanges themselves, so the floor client sends exactly
// what is counted here.
#pragma once

#include <cstdint>
#include <vector>

/// One exchange a job needs: the request's command (CMD_*), where it points
/// and the payload bytes it carries: in the request for a write, in the
/// response for a read or an identify.
struct NeedRequest {
  uint8_t command;
  uint32_t address;
  uint32_t length;
};

/// Exchanges and bytes on the wire (request and response frames together).
/// A need also holds its exchanges in order; a count the emulator took has
/// none.
struct WireCost {
  uint64_t exchanges;
  uint64_t bytes;
  std::vector<NeedRequest> requests;
};

/// What a benchmark volume holds, as its active metadata says.
struct VolumeShape {
  uint32_t total_blocks;
  std::vector<uint32_t> file_sizes;  // every file, in slot order
  uint32_t largest;                  // size of the largest file
};

/// One read of len bytes: an exchange per max_transfer bytes. The addresses
/// count from 0: an extent lies where the volume put it, and the cost of an
/// exchange does not depend on where it points.
WireCost bench_need_read(uint64_t len, uint32_t max_transfer);
/// One write of len bytes, split as a read is.
WireCost bench_need_write(uint64_t len, uint32_t max_transfer);
/// Opening the bridge: the identify exchange.
WireCost bench_need_open();
/// Mounting: the superblock and both metadata copies, 1280 bytes from 0.
WireCost bench_need_mount(uint32_t max_transfer);
/// A commit that no tear can pass off as valid, and no write the medium
/// answers without storing: the standby copy's first byte cleared and read
/// back, bytes 1 to 511 written and all 512 read back, the first byte set
/// and read back.
WireCost bench_need_commit(uint32_t max_transfer);
/// That commit's first step alone: the standby copy's first byte cleared and
/// read back. From then on that copy is invalid, and the blocks only it used
/// are free; a rewrite whose new version needs them takes this step before
/// its data.
WireCost bench_need_standby_clear(uint32_t max_transfer);
/// The rest of that commit: bytes 1 to 511 written and all 512 read back,
/// the first byte set and read back.
WireCost bench_need_copy_written(uint32_t max_transfer);
/// The folder's check at an open for writing and before the first write of
/// a change: the 1280-byte head read again, as the mount reads it.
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
/// failure stops at its chunk), the first, which holds the old metadata,
/// read back before the next; both copies of 512 bytes and the 256-byte
/// superblock written and read back.
WireCost bench_need_format(uint32_t kib, uint32_t max_transfer);

/// Sum of two costs: a's exchanges, then b's.
WireCost bench_add(WireCost a, const WireCost& b);

/// Time in microseconds the line model needs at least for these exchanges:
/// the per-exchange delay for each one plus every byte at the byte rate.
double bench_model_bound_us(const WireCost& c, uint32_t delay_us, uint32_t byte_rate);
