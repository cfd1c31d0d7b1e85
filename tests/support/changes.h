// Every kind of change a command makes, as one table: each kind chooses its
// target in the volume it is given, so that any volume can be changed by any
// kind that applies to it (a kind with no target, or no room, does not).
#pragma once

#include <span>
#include <string>

#include "tests/support/power_loss.h"
#include "volume/volume.h"

struct ChangeKind {
  const char* label;
  int (*run)(Volume*);  // a VolResult
};

/// put new and replacing (0, 1 and 4 blocks), rm, mkdir, rmdir, and rename of
/// a file, of a file over another and of a directory.
std::span<const ChangeKind> change_kinds();
/// The change as a command runs it: mount, then the change.
MediumOp change_op(const ChangeKind& kind);
/// The path from the root of the entry in slot.
std::string slot_path(const MetaBlock& mb, int slot);
