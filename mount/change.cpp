/*
 * Gathers edits of the held volume into one set and ends them with a single commit. The operations
 * go through change_op, which keeps the first failure, and mount_change_end then commits or passes
 * that failure on as an errno. The end also brings inode numbers and kept file bytes in line with
 * the held volume.
 */
#include "mount/change.h"

#include <cerrno>
#include <cstring>

#include "mount/errno.h"
#include "mount/medium.h"

namespace {

VolName stored(const char* name) {
  VolName n{};
  // An open file's or a place's name is stored already: 1 to 13 bytes.
  vol_name_from(std::string_view(name, strnlen(name, NAME_BYTES - 1)), &n);
  return n;
}

// A refused set skips its operations but leaves the result untouched, so a caller learns of the
// refusal only from the -EIO of mount_change_end.
template <typename Op>
int change_op(MountChange* c, Op op) {
  if (c->result == VOL_OK && !c->refused) c->result = op(&c->set);
  return c->result;
}

// Compares slot by slot, without the generation: the same entries in other slots count as a
// different tree.
bool same_tree(const MetaBlock& a, const MetaBlock& b) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& x = a.entries[k];
    const DirEntry& y = b.entries[k];
    if (x.name != y.name || x.start != y.start || x.size != y.size ||
        x.checksum != y.checksum || x.type != y.type || x.parent != y.parent) {
      return false;
    }
  }
  return true;
}

}  // namespace

void mount_change_begin(MountFs* fs, MountChange* c) {
  *c = MountChange{};
  c->refused = !fs->mounted || fs->held.in_doubt;
  vol_change_begin_held(&c->set, &fs->held);
}

int mount_change_put(MountChange* c, uint16_t parent, const char* name,
                     const std::vector<uint8_t>& data) {
  const VolName n = stored(name);
  // Only the address is kept: the caller's vector must stay alive and unchanged until
  // mount_change_end. A second put in the set would replace the first here.
  c->put = &data;
  c->put_parent = parent;
  c->put_name = n;
  return change_op(c, [&](VolChange* s) {
    return vol_change_put(s, parent, n, data.data(), data.size(), VOL_PLACE_BALANCED);
  });
}

int mount_change_mkdir(MountChange* c, uint16_t parent, const char* name) {
  const VolName n = stored(name);
  return change_op(c, [&](VolChange* s) { return vol_change_mkdir(s, parent, n); });
}

int mount_change_remove(MountChange* c, int slot) {
  return change_op(c, [&](VolChange* s) { return vol_change_remove(s, slot); });
}

int mount_change_rename(MountChange* c, int slot, uint16_t parent, const char* name,
                        unsigned flags) {
  const VolName n = stored(name);
  return change_op(c, [&](VolChange* s) { return vol_change_rename(s, slot, parent, n, flags); });
}

int mount_change_end(MountFs* fs, MountChange* c) {
  if (c->refused) return -EIO;
  if (c->result == VOL_OK) c->result = vol_change_commit(&c->set);
  // Must precede the comparison below, which needs the volume as read afresh. The result stays
  // VOL_ERR_IO even when the trees match.
  if (c->result == VOL_ERR_IO) mount_medium_after_failure(fs);
  // The tree the set made is the medium's: committed, or found there after
  // a failure whose answer alone was lost.
  if (c->result == VOL_OK || (c->result == VOL_ERR_IO && fs->mounted &&
                              same_tree(fs->held.vol.active, c->set.next))) {
    mount_inodes_follow(&fs->inodes, c->set.freed, c->set.taken);
  }
  const MetaBlock& now = fs->held.vol.active;
  mount_kept_prune(&fs->kept, now);
  if (c->result == VOL_OK && c->put != nullptr) {
    // Found by name, since the put reports no slot.
    const int slot = dir_lookup(now, c->put_parent, c->put_name.text());
    if (slot >= 0) {
      mount_kept_put(&fs->kept, slot, now.entries[slot], *c->put, mount_medium_window(fs));
    }
  }
  return mount_errno(c->result);
}

bool mount_change_fits(MountFs* fs, uint16_t parent, const char* name, size_t size) {
  VolChange set;
  vol_change_begin_held(&set, &fs->held);
  return vol_change_put_fits(&set, parent, stored(name), size, VOL_PLACE_BALANCED);
}
