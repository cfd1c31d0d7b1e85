// Volumes reached by seeded random work: a formatted medium of a drawn size
// on which a drawn sequence of puts, removals and directory changes ran, each
// as a command would run it (a fresh mount per change).
#pragma once

#include <cstdint>
#include <vector>

/// The medium left by workload number seed. The same seed always gives the
/// same bytes. Changes that the volume refuses (no space, not empty...) are
/// part of the work and change nothing.
std::vector<uint8_t> workload_medium(uint64_t seed);
