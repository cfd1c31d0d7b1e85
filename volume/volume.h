// A mounted volume: the state every file-system command works on.
#pragma once

#include "backend/backend.h"
#include "volume/layout.h"

/// Lives on the stack of its user; owns no heap memory.
struct Volume {
  Backend* backend;     // borrowed from main
  Superblock sb;        // as read at mount
  MetaBlock active;     // the current metadata copy
  MetaBlock standby;    // the other copy; all zero unless standby_valid
  uint16_t total_blocks;
  uint16_t active_block;   // 1 (copy A) or 3 (copy B)
  uint16_t standby_block;  // the other one; the next commit writes there
  int standby_valid;       // 1 when standby's files must be spared
};

/// Reads and checks the superblock and both copies, picks the newer valid
/// copy as active. VOL_OK, or -7, -1, -2, -3. Prints nothing.
int vol_mount(Volume* vol, Backend* b);
/// 1 when the copy satisfies every rule of a valid metadata block.
int meta_valid(const MetaBlock& mb, uint16_t total_blocks);
/// Active generation and the counts of files and directories (null skips).
int vol_stats(const Volume* vol, uint16_t* generation, uint32_t* files, uint32_t* dirs);
