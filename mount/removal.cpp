/*
 * Carries out the one removal held in fs->files.removal as a single change on the volume, and
 * answers whether a given place is that waiting entry.
 */
#include "mount/removal.h"

#include <cstring>

#include "mount/change.h"
#include "mount/log.h"
#include "mount/name.h"

void mount_settle_removal(MountFs* fs, int checked) {
  PendingRemoval& r = fs->files.removal;
  // A medium found changed took the removal with it.
  if (!r.set) return;
  // Cleared before the attempt, so a removal is tried once: a failure is logged, not repeated at
  // the next operation.
  r.set = false;
  int rc = checked;
  if (rc == 0) {
    const int slot = dir_lookup(fs->held.vol.active, r.parent, r.name);
    // Nothing to remove, and nothing to log, when the name is gone or no longer a file.
    if (slot < 0 || fs->held.vol.active.entries[slot].type != ENTRY_FILE) return;
    MountChange c;
    mount_change_begin(fs, &c);
    mount_change_remove(&c, slot);
    rc = mount_change_end(fs, &c);
  }
  if (rc != 0) {
    mount_logf("quivet-mount: %s: not removed: %s\n",
               mount_shown_path(fs->held.vol.active, r.parent, r.name).text, std::strerror(-rc));
  }
}

bool mount_removal_waits_at(const MountFs* fs, const Place& p) {
  const PendingRemoval& r = fs->files.removal;
  return r.set && p.named && r.parent == p.parent && std::strncmp(r.name, p.name, NAME_BYTES) == 0;
}
