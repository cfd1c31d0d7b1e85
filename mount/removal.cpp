#include "mount/removal.h"

#include <cstring>

#include "mount/fs.h"
#include "mount/log.h"
#include "mount/name.h"
#include "volume/modify.h"
#include "volume/path.h"

void mount_settle_removal(MountFs* fs) {
  PendingRemoval& r = fs->files.removal;
  if (!r.set) return;
  r.set = false;
  int rc = mount_before_change(fs);
  if (rc == 0) {
    const int slot = dir_lookup(fs->vol.active, r.parent, r.name);
    if (slot < 0 || fs->vol.active.entries[slot].type != ENTRY_FILE) return;
    rc = mount_after_change(fs, vol_remove_entry(&fs->vol, slot));
  }
  if (rc != 0) {
    mount_logf("quivet-mount: %s: not removed: %s\n", mount_shown_name(r.name).text,
               std::strerror(-rc));
  }
}
