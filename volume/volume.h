// A mounted volume: the state every file-system command works on.
#pragma once

#include <array>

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

/// The first 1280 bytes of a medium as they were read or written: the
/// superblock and both metadata copies, an invalid copy's bytes included.
using VolHead = std::array<uint8_t, VOL_HEAD_BYTES>;

/// Reads and checks the superblock and both copies, picks the newer valid
/// copy as active. VOL_OK, VOL_ERR_INVALID, VOL_ERR_IO, VOL_ERR_NOT_VOLUME or
/// VOL_ERR_CORRUPT. Prints nothing.
int vol_mount(Volume* vol, Backend* b);
/// vol_mount that also leaves in *head the bytes it judged (when VOL_OK).
int vol_mount_head(Volume* vol, Backend* b, VolHead* head);
/// After a change of vol's own: *head as the medium now holds it, the
/// active copy as written. Costs no exchange.
void vol_head_note_commit(const Volume* vol, VolHead* head);
/// Whether the medium still holds the head *head, byte for byte, read
/// again in one read: VOL_OK, VOL_ERR_CHANGED, or VOL_ERR_IO when it cannot
/// be read. A volume is only ever changed over the head it was built on.
int vol_medium_check(const Volume* vol, const VolHead& head);
/// Whether now is head but for the standby copy of vol, which a commit of
/// vol's own that failed may have written, whole or in part.
bool vol_head_same_but_standby(const Volume* vol, const VolHead& head, const VolHead& now);
/// 1 when the copy satisfies every rule of a valid metadata block.
int meta_valid(const MetaBlock& mb, uint16_t total_blocks);
/// Active generation and the counts of files and directories (null skips).
int vol_stats(const Volume* vol, uint16_t* generation, uint32_t* files, uint32_t* dirs);
