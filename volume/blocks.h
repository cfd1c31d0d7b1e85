// Which data blocks are in use: the one map that placement, free space and
// the folder's statfs all read.
#pragma once

#include <bitset>
#include <cstdint>

#include "volume/layout.h"

/// Indexed by block number; blocks below DATA_START are never free.
using VolBlocks = std::bitset<256>;

/// Marks every block of every file of mb.
void vol_blocks_add(VolBlocks* used, const MetaBlock& mb);
/// Data blocks of a volume of total blocks that used leaves free.
uint32_t vol_blocks_free(const VolBlocks& used, uint16_t total);
/// The longest run of data blocks that used leaves free.
uint32_t vol_blocks_longest_run(const VolBlocks& used, uint16_t total);
/// First start from DATA_START of n blocks free in used: VOL_OK or VOL_ERR_NO_SPACE.
int vol_blocks_first_fit(const VolBlocks& used, uint16_t total, uint32_t n, uint16_t* start);
