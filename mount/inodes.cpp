/*
 * Hands out inode numbers from one rising counter and keeps each slot's number in step with its
 * entry.
 */
#include "mount/inodes.h"

uint64_t mount_inodes_take(MountInodes* inodes) {
  // A zeroed counter starts at 2, since 0 marks a free slot and 1 is the root's.
  if (inodes->next <= ROOT_INO) inodes->next = ROOT_INO + 1;
  return inodes->next++;
}

void mount_inodes_reset(MountInodes* inodes, const MetaBlock& mb) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    inodes->slot[k] = mb.entries[k].type == ENTRY_FREE ? 0 : mount_inodes_take(inodes);
  }
}

void mount_inodes_follow(MountInodes* inodes, uint16_t freed, uint16_t taken) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    // Bit k stands for slot k: freed 0b0110 with taken 0b0100 clears slot 1 and renumbers slot 2.
    const auto bit = static_cast<uint16_t>(1u << k);
    if ((taken & bit) != 0) {
      inodes->slot[k] = mount_inodes_take(inodes);
    } else if ((freed & bit) != 0) {
      inodes->slot[k] = 0;
    }
  }
}

uint64_t mount_inodes_dir(const MountInodes* inodes, uint16_t dir) {
  return dir == ROOT_ID ? ROOT_INO : inodes->slot[dir - 1];
}
