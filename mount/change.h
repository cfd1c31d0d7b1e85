// The folder's changes of the medium. Each is a set of the volume's
// changes over the held volume, addressed by entry (a directory id and a
// stored name, or a slot), that lands in one commit; the folder places new
// data in the volume's two halves. After it the inode numbers follow what
// the set freed and took, and an I/O error has the medium read afresh, so
// that the folder shows, and the next change builds on, what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mount/fs.h"
#include "volume/change.h"

struct MountChange {
  VolChange set;
  int result;     // VOL_OK, or the result of the first operation that failed
  bool refused;   // no change may be built on the held volume now
  // The set's put, whose bytes the folder keeps once they are committed.
  const std::vector<uint8_t>* put;
  uint16_t put_parent;
  VolName put_name;
};

/// Begins a set over the held volume. None is built over a volume that the
/// medium was not found to hold (after a failure that reading the medium
/// again could not mend): the set is refused, and ends in -EIO.
void mount_change_begin(MountFs* fs, MountChange* c);
/// The set's operations, as their vol_change_ ones, on stored names; each
/// does nothing once one has failed. The result so far.
int mount_change_put(MountChange* c, uint16_t parent, const char* name,
                     const std::vector<uint8_t>& data);
int mount_change_mkdir(MountChange* c, uint16_t parent, const char* name);
int mount_change_remove(MountChange* c, int slot);
int mount_change_rename(MountChange* c, int slot, uint16_t parent, const char* name,
                        unsigned flags);
/// Ends the set: its one commit when every operation passed. The bytes
/// kept of entries it changed or freed are dropped, and those it put are
/// kept. 0 or -errno.
int mount_change_end(MountFs* fs, MountChange* c);

/// Whether a put of size bytes as name in directory parent would find a
/// slot and room now: no exchange, nothing changes.
bool mount_change_fits(MountFs* fs, uint16_t parent, const char* name, size_t size);
