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
  TORN_AFTER,        // the first keep bytes arrive (any count from 1 to len - 1)
};

/// One power loss: at which write call (from 1) and how. On a reordering
/// medium the same cut also decides which writes are still pending: those
/// since the last successful sync before it, the torn write last.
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
  bool metadata_every_byte = false;  // see interruptions_of
  /// The operation may commit the state before it once more, unchanged, before
  /// its change (to give the standby copy's blocks back): that state, the
  /// tree before one generation on, may also remain.
  bool recommit_may_remain = false;
  /// A further promise every medium left must keep, besides its state:
  /// empty when it holds, else what broke (may be null).
  std::function<std::string(const std::vector<uint8_t>& left)> also = nullptr;
};

/// The outcome of one check: how many cases ran and what went wrong.
struct PowerLossReport {
  size_t writes = 0;  // write calls of the uninterrupted run
  size_t cases = 0;   // media checked: one per interruption, or per landed subset
  bool replay = false;  // only the case named by QUIVET_POWER_CASE ran
  size_t sampled_cuts = 0;  // reordering: interruptions whose subsets were sampled
  size_t pending_max = 0;   // reordering: most writes pending at any interruption
  VolState after;           // the state the uninterrupted run leaves
  std::vector<std::string> failures;  // each names its case
  std::vector<VolState> broken;  // what each case that broke the promise left, in order
  std::vector<std::string> torn_accepted;  // torn metadata blocks the word sum passed
};

/// Runs op once uninterrupted, then once for every interruption of its
/// writes, and checks each remaining medium: it mounts to the state before
/// or after (or to the allowed mount failure), the operation did not report
/// success, and no metadata copy that is neither old nor new passes as valid.
/// Setting QUIVET_POWER_CASE to a case name, as a failure prints it, runs
/// only that case and prints what it left.
PowerLossReport power_loss_check(const PowerLossCheck& check);

/// How the reordering check chooses which pending writes land.
struct ReorderPlan {
  size_t exhaustive_up_to = 12;  // every subset while at most this many (below 64) may land or not
  size_t samples = 256;          // beyond that: this many seeded subsets, besides none, all,
                                 // each write alone lost and each alone landed
};

/// The same check on a medium that reorders (MemMedium::reorder): at every
/// interruption of power_loss_check, each write pending since the last sync
/// lands whole or not at all, independently (a torn write always lands as
/// torn: its loss is the cut before it). Cases are named by interruption and
/// subset: "lands 0x5 of 3" sets bit i for pending write i in issue order,
/// "lands seed 7 of 19" draws the bits from std::mt19937_64(7).
PowerLossReport power_loss_check_reordered(const PowerLossCheck& check,
                                           const ReorderPlan& plan = {});
