// The bytes the folder last read or committed for each entry, so that a
// file read again soon costs no exchange. A kept copy is a claim about the
// medium like the held volume: it is trusted only within the trust window
// it was kept in (mount/medium.cpp), and only while its slot's entry still
// names the same blocks, size and checksum. There is one copy per slot at
// most, and none for an entry that has gone or changed, so memory stays
// within the volume's data area.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "volume/layout.h"

struct KeptFile {
  std::vector<uint8_t> bytes;
  uint16_t start;     // the entry's, when the bytes were kept
  uint16_t size;
  uint16_t checksum;
  uint64_t window;    // the trust window they were kept in; 0: nothing kept
};

struct MountKept {
  std::array<KeptFile, ENTRY_SLOTS> slot;
};

/// Keeps a copy of bytes, the file of entry e in slot, read or committed
/// within window. When memory runs out nothing is kept.
void mount_kept_put(MountKept* kept, int slot, const DirEntry& e, const std::vector<uint8_t>& bytes,
                    uint64_t window);
/// The bytes kept for slot when they were kept within window (not 0) and
/// e is still the entry they were kept for, or null.
const std::vector<uint8_t>* mount_kept_find(const MountKept* kept, int slot, const DirEntry& e,
                                            uint64_t window);
/// Drops every copy whose slot's entry in mb is not the one it was kept for.
void mount_kept_prune(MountKept* kept, const MetaBlock& mb);
/// Drops every copy: the medium was read afresh.
void mount_kept_drop_all(MountKept* kept);
