/*
 * Hands out inode numbers from one rising counter and keeps them per slot. A reset renumbers every
 * used slot; following a change renumbers only slots newly filled, changed in type or still
 * without a number.
 */
#include "mount/inodes.h"

uint64_t mount_inodes_take(MountInodes* inodes) {
  // A zeroed counter starts at 2, since 1 is the root's.
  if (inodes->next <= ROOT_INO) inodes->next = ROOT_INO + 1;
  return inodes->next++;
}

void mount_inodes_reset(MountInodes* inodes, const MetaBlock& mb) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    inodes->slot[k] = mb.entries[k].type == ENTRY_FREE ? 0 : mount_inodes_take(inodes);
  }
}

void mount_inodes_follow(MountInodes* inodes, const MetaBlock& before, const MetaBlock& after) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const bool was = before.entries[k].type != ENTRY_FREE;
    const bool is = after.entries[k].type != ENTRY_FREE;
    if (!is) {
      inodes->slot[k] = 0;
    } else if (!was || before.entries[k].type != after.entries[k].type ||
               inodes->slot[k] == 0) {
      inodes->slot[k] = mount_inodes_take(inodes);
    }
  }
}

uint64_t mount_inodes_dir(const MountInodes* inodes, uint16_t dir) {
  return dir == ROOT_ID ? ROOT_INO : inodes->slot[dir - 1];
}
