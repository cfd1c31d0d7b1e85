// The folder's placement of a file's new version, measured on a change set.
#pragma once

#include <cstdint>

#include "volume/change.h"

/// Where a new version of n blocks goes, and whether the standby copy's
/// blocks must be freed first to reach it.
struct Placement {
  bool found;
  bool clear_standby;  // the run lies on blocks only the standby copy's files use
  uint16_t start;
};

/// Of the data area's D blocks (D is odd, H = (D - 1) / 2), a new version
/// goes inside the first or the last H + 1, whichever the current version
/// (slot's, when replaces) is not in (either for a new file), where it
/// leaves the longest run that the tree the set commits does not use. A run
/// free of every block in use comes first; when there is none, one that
/// only the standby copy's files are in the way of; when the halves have no
/// room even so, any run, chosen the same way.
Placement place_balanced(const VolChange& c, int slot, bool replaces, uint32_t n);
