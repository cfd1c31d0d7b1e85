// Byte-level tears: a change cut short after every byte of every write it
// makes, checked against the promise that the medium mounts to the state
// before the change or the state after it.
//
// The writes are those of one uninterrupted run of the change, recorded as
// they were made; the medium a power loss leaves after byte k of write w is
// the medium before the change with writes 1..w-1 applied whole (but those
// the medium dropped) and the first k bytes of write w. A medium that reads back what it was given keeps
// writes in issue order, so that is exactly what the change would leave.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/power_loss.h"
#include "tests/support/vol_state.h"

/// Which tear points of a change are checked.
struct TearPlan {
  /// Writes that touch blocks 0-4 (superblock and metadata copies) are always
  /// torn after every byte. Data writes too when this is set; otherwise after
  /// byte 1, half, all but one and data_samples bytes drawn from seed.
  bool every_data_byte = true;
  size_t data_samples = 2;
  uint64_t seed = 1;
};

struct TearCheck {
  std::string label;
  std::vector<uint8_t> medium;  // before the change
  MediumOp op;
  int allowed_mount_failure = 0;  // a mount result that may also remain (0: none)
  TearPlan plan;
  /// Writes of the torn run (numbered from 1) that the medium answers as done
  /// and does not store. The states before and after are those of the change
  /// run without them; a run that still reports success must leave the
  /// medium that run leaves, byte for byte.
  std::vector<int> drops;
  bool recommit_may_remain = false;  // as in PowerLossCheck
};

struct TearReport {
  bool applies = false;  // the uninterrupted run succeeded and changed the visible state
  size_t writes = 0;     // write calls of the uninterrupted run
  size_t points = 0;     // cuts before a write, tears after byte 1..len-1, as checked,
                         // and the medium after the last write
  size_t media = 0;      // distinct media among them (a byte equal to the one it
                         // overwrites leaves the medium of the point before)
  size_t third = 0;      // points whose medium is neither state (or does not verify)
  size_t third_media = 0;  // distinct media among those
  int result = 0;          // what the torn run's change returned, uncut
  bool false_success = false;  // it returned success over drops, and the medium is not
                               // the change's result
  VolState before;
  VolState after;
  std::vector<uint8_t> after_bytes;  // the medium of the uninterrupted run, without drops
  std::vector<std::string> failures;  // the first few broken points, described
};

/// Checks every tear point of the change. each, when given, sees every
/// distinct medium the points leave (the state before the change first),
/// for a further change on it.
TearReport tear_check(const TearCheck& check,
                      const std::function<void(const std::vector<uint8_t>& left)>& each = {});
