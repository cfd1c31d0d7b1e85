// Power-loss cases for the in-memory medium and the check of the
// copy-on-write promise: an operation interrupted at any write leaves a
// medium that mounts to the state before it or the state after it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/mem_backend.h"
#include "tests/support/vol_state.h"

/// How power is lost at one write call.
enum class PowerLoss {
  CUT_BEFORE,        // the write never starts
  TORN_FIRST_BYTE,   // only its first byte arrives
  TORN_HALF,         // the first half (len / 2 bytes) arrives
  TORN_ALL_BUT_ONE,  // every byte but the last arrives
};

/// One power loss: at which write call (from 1) and how.
struct Interruption {
  int write = 0;
  PowerLoss mode = PowerLoss::CUT_BEFORE;
  size_t keep = 0;  // bytes of that write that reach the medium
};

/// "write 3/12 torn-half(128)": names the case so it can be replayed.
std::string interruption_name(const Interruption& c, size_t total_writes);
/// Plans the power loss on m (which must not have been written yet).
void interruption_arm(const Interruption& c, MemMedium* m);
/// Every interruption of a run that made these writes: for each write a cut
/// before it and tears after 1 byte, half and all but one byte (tears that
/// would keep 0 bytes or the whole write are left out).
std::vector<Interruption> interruptions_of(const std::vector<MemWrite>& writes);

/// An operation as a command runs it: on an open backend, returning a VolResult.
using MediumOp = std::function<int(Backend*)>;

/// What to check and what may remain besides the states before and after.
struct PowerLossCheck {
  std::string label;            // names the operation in every failure
  std::vector<uint8_t> medium;  // the medium before the operation
  MediumOp op;
  int allowed_mount_failure = 0;  // a mount result that may also remain (0: none)
};

/// The outcome of one check: how many cases ran and what went wrong.
struct PowerLossReport {
  size_t writes = 0;  // write calls of the uninterrupted run
  size_t cases = 0;
  std::vector<std::string> failures;  // each names its case
  std::vector<std::string> torn_accepted;  // torn metadata blocks the word sum passed
};

/// Runs op once uninterrupted, then once for every interruption of its
/// writes, and checks each remaining medium: it mounts to the state before
/// or after (or to the allowed mount failure), the operation did not report
/// success, and no metadata copy that is neither old nor new passes as valid.
PowerLossReport power_loss_check(const PowerLossCheck& check);
