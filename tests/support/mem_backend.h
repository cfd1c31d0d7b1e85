// An in-memory medium behind the Backend operation table, with fault
// injection and call counters, for tests, fuzz targets and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/backend.h"

/// One write call as it was made, whatever became of it.
struct MemWrite {
  uint32_t offset;
  size_t len;
  int syncs_before;  // syncs made before this write: writes with the same count share an epoch
  std::vector<uint8_t> data;  // what the call asked to store (all len bytes)
  bool dropped = false;       // answered as done, and nothing stored
};

/// A write not yet made durable by a sync: what it would store, if it lands.
struct MemPending {
  uint32_t offset;
  std::vector<uint8_t> data;  // a torn write holds only the bytes it got out
};

/// The medium and its fault plan. Call numbers count from 1; 0 means never.
/// A power cut (cut_write, tear_write) makes that write and every later
/// call fail, as if the process died there; nothing after it is applied.
///
/// With reorder set the medium behaves like a disk under a page cache: reads
/// see every write made so far (bytes), but only what the last successful
/// sync made durable is sure to survive a power loss; each write since then
/// is pending and may or may not land (mem_after_power_loss).
struct MemMedium {
  std::vector<uint8_t> bytes;
  bool extend_on_write = false;  // like an image file; a cartridge does not grow

  int fail_read = 0;   // this read fails, nothing else changes
  int fail_write = 0;  // this write fails without storing anything
  int fail_sync = 0;   // this sync fails
  int cut_write = 0;   // power is lost just before this write
  int tear_write = 0;  // this write stores only its first tear_keep bytes...
  size_t tear_keep = 0;  // ...and then power is lost
  int corrupt_read = 0;     // this read returns its data with one byte inverted:
  size_t corrupt_byte = 0;  // this one (the last, when the read is shorter)
  std::vector<int> drop_writes;  // these writes succeed and store nothing (a bad contact)

  bool powered = true;
  int reads = 0;
  int writes = 0;
  int syncs = 0;
  size_t bytes_read = 0;
  size_t bytes_written = 0;
  std::vector<MemWrite> write_log;  // every write call, in order
  std::vector<size_t> read_lens;    // the length of every read call, in order

  bool reorder = false;
  std::vector<uint8_t> durable;     // reorder: the medium as of the last successful sync
  std::vector<MemPending> pending;  // reorder: writes since then, in issue order

  MemMedium() = default;
  explicit MemMedium(size_t size, uint8_t fill = 0) : bytes(size, fill) {}
  explicit MemMedium(std::vector<uint8_t> content) : bytes(std::move(content)) {}
};

/// An open Backend over m (named "memory"); closing it leaves m alone.
Backend mem_backend(MemMedium* m);

/// What a reordering medium holds after the power is lost: the durable
/// content with exactly the pending writes i where lands[i] is set applied
/// over it in issue order (a later write to the same bytes wins). Without
/// pending writes that is bytes itself.
std::vector<uint8_t> mem_after_power_loss(const MemMedium& m, const std::vector<bool>& lands);
