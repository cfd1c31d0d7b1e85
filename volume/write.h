// Copy-on-write changes: the metadata commit and the file writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/volume.h"

/// Gives mb the next generation and its checksum, writes it over the
/// standby copy so that no power loss leaves a mix of old and new bytes
/// there (first byte cleared, the rest written and read back, first byte
/// last; each step synced), then swaps the copies' roles. VOL_OK, or
/// VOL_ERR_IO with the Volume unchanged.
int vol_commit(Volume* vol, MetaBlock* mb);
/// Clears the first byte of the standby location, reads it back and syncs:
/// from then on the medium holds one valid copy, and the Volume says so as
/// a mount would find it (standby_valid 0, standby all zero), so that the
/// blocks only the standby copy's files used are free. The active copy and
/// the tree stay as they were. VOL_OK, or VOL_ERR_IO with the Volume
/// unchanged (the medium's standby copy may be cleared or not).
int vol_standby_invalidate(Volume* vol);
/// vol_commit over a standby location that vol_standby_invalidate cleared,
/// with nothing written there since: its first byte is not cleared again.
int vol_commit_cleared(Volume* vol, MetaBlock* mb);
/// Bytes one vol_commit moves over the medium, writes and read-backs.
uint32_t vol_commit_traffic();
/// 1 when blocks [first, end) share a block with a file of mb.
int extent_overlaps(const MetaBlock& mb, uint16_t first, uint16_t end);
/// Writes or replaces the file at path with size bytes of data.
int vol_put(Volume* vol, const char* path, const uint8_t* data, size_t size);
/// Bytes vol_put of size bytes moves over the medium, its commit included,
/// for a front end that shows how far it is.
uint32_t vol_put_traffic(size_t size);
/// vol_rename flag: refuse with VOL_ERR_EXISTS when the target exists.
constexpr unsigned VOL_RENAME_NOREPLACE = 1;
/// Gives the entry at from the name and parent directory of to, in one
/// commit; an existing target (a file for a file, an empty directory for a
/// directory) is freed in the same commit. A directory keeps its id, so its
/// children follow it; moving it into its own subtree gives VOL_ERR_INVALID.
int vol_rename(Volume* vol, const char* from, const char* to, unsigned flags);
/// vol_rename of the entry in slot (0..15), whatever its stored name.
int vol_rename_entry(Volume* vol, int slot, const char* to, unsigned flags);
/// Data blocks that no file of the active copy, nor while it is valid of the
/// standby copy, uses: the blocks a new file may take.
uint32_t vol_free_blocks(const Volume* vol);
/// Data blocks that no file of the active copy uses: the blocks a new file
/// could take once the standby copy describes the same files.
uint32_t vol_unused_blocks(const Volume* vol);
/// The longest run of data blocks that no file of the active copy uses.
uint32_t vol_longest_unused_run(const Volume* vol);
