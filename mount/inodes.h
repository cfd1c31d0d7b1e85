// Inode numbers that stay with an entry for as long as it lives: across
// stats, rewrites and renames, after the kernel forgets it, and for an open
// file that is unlinked. They come from a counter of the mount's own, kept
// per slot of the volume and in each open file, and are never given twice.
#pragma once

#include <array>
#include <cstdint>

#include "volume/layout.h"

constexpr uint64_t ROOT_INO = 1;

struct MountInodes {
  std::array<uint64_t, ENTRY_SLOTS> slot;  // 0 for a free slot
  uint64_t next;                           // the next number to give
};

/// Fresh numbers for every entry of mb (at the start, and after the medium changed).
void mount_inodes_reset(MountInodes* inodes, const MetaBlock& mb);
/// A number never given before in this mount.
uint64_t mount_inodes_take(MountInodes* inodes);
/// After a set of changes that freed the slots of the bits in freed and
/// made new entries in those of the bits in taken: a slot taken gets a
/// fresh number (so a new entry never has the number of one the set
/// removed), one freed alone forgets its number, the others keep theirs.
void mount_inodes_follow(MountInodes* inodes, uint16_t freed, uint16_t taken);
/// The number of the directory with id dir (ROOT_ID or a slot + 1).
uint64_t mount_inodes_dir(const MountInodes* inodes, uint16_t dir);
