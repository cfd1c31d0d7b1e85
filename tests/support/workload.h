// Volumes reached by work: a formatted medium of a drawn size on which a
// drawn sequence of puts, removals and directory changes ran, each as a
// command would run it (a fresh mount per change); and one fixed used volume.
#pragma once

#include <cstdint>
#include <vector>

/// The medium left by workload number seed. The same seed always gives the
/// same bytes. Changes that the volume refuses (no space, not empty...) are
/// part of the work and change nothing.
std::vector<uint8_t> workload_medium(uint64_t seed);

/// A used 16 KiB volume made by the file operations, so that its standby
/// copy is its real previous state: directories docs and empty, files
/// /docs/a.txt (300 bytes), b.bin (700) and c (0), generation 5.
std::vector<uint8_t> used_medium();

/// A 10 KiB volume with seven directories /d0 to /d6 and a file /f put twice
/// ("A", then "@"), generation 9: the copy an rmdir of /d0 writes differs
/// from the copy it goes over in a few words only.
std::vector<uint8_t> seven_dirs_medium();
