// A change set: changes of one volume, addressed by entry (a parent
// directory id and a stored name, or a slot), that land in one commit. The
// set holds the next metadata copy, built from the active one, and the
// blocks in use: every file's of the active copy, of the standby copy while
// it is valid, and those the set has taken. Each operation checks what it
// checks alone and answers the same results; later operations see the
// earlier ones. A file's data is written (and read back) when it is put,
// into blocks that no committed copy uses, so a set that is dropped, or
// fails before its commit, leaves the tree as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/blocks.h"
#include "volume/held.h"
#include "volume/lookup.h"
#include "volume/volume.h"

/// Where a put places a file's data. VOL_PLACE_BALANCED is the folder's,
/// for a front end that rewrites and grows one file many times: of the data
/// area's D blocks (D is odd, H = (D - 1) / 2), a new version goes inside the first or the last H + 1,
/// whichever its current version is not in (either for a new file), where
/// it leaves the longest run that the copy it commits does not use. A run
/// free in both copies comes first; when there is none, the standby copy
/// is cleared first (vol_standby_invalidate), which frees the blocks only
/// its files used, and the commit goes over the cleared location without
/// clearing it again: one commit still; when the halves have no room even
/// so, any run, chosen the same way. So one file written only this way, on
/// a volume that holds nothing else, can be rewritten at any size up to H
/// blocks. A failure after the clear leaves the Volume without a standby
/// copy, as the medium then is.
enum VolPlace : int {
  VOL_PLACE_FIRST_FIT,  // quivet's: the first run from block 5 free in both copies
  VOL_PLACE_BALANCED,   // the folder's: the two halves (see above and vol_change_put)
};

struct VolChange {
  Volume* vol;
  VolHeld* held;    // null, or the held volume whose head follows the commits
  MetaBlock next;   // the tree the commit writes
  VolBlocks used;   // blocks no new data may take
  VolBlocks took;   // blocks the set has written data into
  uint16_t freed;   // bit k: the set freed slot k (a removal, a replaced target)
  uint16_t taken;   // bit k: slot k holds an entry the set made (freed again: cleared)
  bool changed;     // next differs from the active copy
  bool wrote;       // data written since the last sync: one sync owed
  int commits;      // commits made so far: 0, or 1 once the set is committed
  bool cleared;     // the standby location's first byte is clear (the standby
                    // copy invalidated), and the commit need not clear it
};

/// A set over a mounted volume, or over a held one (whose head then follows
/// every commit, and which is in doubt after VOL_ERR_IO).
void vol_change_begin(VolChange* c, Volume* vol);
void vol_change_begin_held(VolChange* c, VolHeld* held);

/// Slot of the live entry of that name in directory parent, in the tree the
/// set would commit, or -1.
int vol_change_lookup(const VolChange* c, uint16_t parent, const VolName& name);

/// Writes a file's new version (size bytes; data may be null for 0) under
/// name in directory parent: its own slot when it exists, else the lowest
/// free one. VOL_OK, VOL_ERR_INVALID (size over FILE_MAX, no such
/// directory id, a name not in stored form), VOL_ERR_NOT_DIR (the parent id
/// is a file's), VOL_ERR_IS_DIR, VOL_ERR_NO_SPACE (no slot or no run) or
/// VOL_ERR_IO. The set applies no name rule: the caller's names are stored
/// as given. With VOL_PLACE_BALANCED, where the new version needs blocks
/// that only the standby copy's files use, the standby copy is cleared
/// first (vol_standby_invalidate): the tree stays, the volume keeps one
/// valid copy until the commit, and every failure after the clear is
/// VOL_ERR_IO.
int vol_change_put(VolChange* c, uint16_t parent, const VolName& name, const uint8_t* data,
                   size_t size, VolPlace place);
/// Whether that put would find a slot and a run now: no exchange, nothing changes.
bool vol_change_put_fits(const VolChange* c, uint16_t parent, const VolName& name, size_t size,
                         VolPlace place);
/// Clears the standby copy now, as a balanced put does where it needs that
/// copy's blocks, for a caller whose own plan of first-fit puts needs them
/// (the blocks only the standby copy's files use are free from here on):
/// VOL_OK or VOL_ERR_IO. The tree stays; the commit goes over the cleared
/// location without clearing it again.
int vol_change_clear_standby(VolChange* c);
/// Makes an empty directory: VOL_OK, VOL_ERR_EXISTS, VOL_ERR_NO_SPACE, or
/// as vol_change_put for the parent and the name.
int vol_change_mkdir(VolChange* c, uint16_t parent, const VolName& name);
/// Removes the file or empty directory of slot: VOL_OK, VOL_ERR_INVALID,
/// VOL_ERR_NOT_FOUND (a free slot) or VOL_ERR_NOT_EMPTY.
int vol_change_remove(VolChange* c, int slot);
/// Gives the entry of slot the name and parent given; an existing target
/// (a file for a file, an empty directory for a directory) is freed.
/// VOL_RENAME_NOREPLACE refuses one with VOL_ERR_EXISTS; a directory moved
/// into its own subtree gives VOL_ERR_INVALID; the parent and the name as
/// vol_change_put. The entry's own name and parent again: VOL_OK, no change.
int vol_change_rename(VolChange* c, int slot, uint16_t parent, const VolName& name,
                      unsigned flags);

/// Ends the set: when it changed the tree, one sync if data was written
/// since the last, then vol_commit of next (over a location the set
/// cleared, without clearing it again). VOL_OK (nothing written when
/// nothing changed) or VOL_ERR_IO.
int vol_change_commit(VolChange* c);
