// The folder's names: unlink, mkdir, rmdir and rename, each one set of
// changes, committed once.
#include <cerrno>
#include <cstring>
#include <string_view>

#include "mount/change.h"
#include "mount/commit.h"
#include "mount/handlers.h"
#include "mount/name.h"
#include "mount/removal.h"
#include "volume/write.h"

namespace {

// An open file whose bytes are still on the medium takes them before its
// entry goes, over the medium the guard checked for this change: a
// detached file is never loaded. One whose load fails stays without them,
// and its reads fail.
void keep_bytes_before_detach(MountFs* fs, OpenFile* f) {
  if (f != nullptr && !f->loaded) mount_load_open_file(fs, f);
}

// FUSE moves an open file that is unlinked, or that a rename replaces, to
// a hidden name until its last close. That name stays in memory: the file
// is detached at once, so nothing of it reaches the medium, and its entry
// there waits for the next operation (a rename replacing it frees it in the
// same commit).
int hide_open_file(MountFs* fs, const char* from, const char* to) {
  Place src;
  const int rc = mount_find(&fs->held.vol, from, &src);
  if (rc != 0) return rc;
  OpenFile* f = src.named ? open_files_find(&fs->files, src.parent, src.name) : nullptr;
  const std::string_view hidden = mount_leaf_of(to);
  if (f == nullptr || hidden.size() >= HIDDEN_NAME_BYTES) return -ENOENT;
  keep_bytes_before_detach(fs, f);
  open_file_hidden(f, hidden);
  if (src.slot >= 0) {
    PendingRemoval& r = fs->files.removal;
    r.set = true;
    r.parent = src.parent;
    std::memcpy(r.name, src.name, NAME_BYTES);
  }
  return 0;
}

// The file FUSE hid for a rename that then failed is the file of its name
// again, and its entry stays.
void unhide_waiting(MountFs* fs) {
  PendingRemoval& r = fs->files.removal;
  for (OpenFile* f : fs->files.list) {
    if (f->hidden[0] != '\0' && f->parent == r.parent &&
        std::strncmp(f->name, r.name, NAME_BYTES) == 0) {
      open_file_unhidden(f);
    }
  }
  r.set = false;
}

// The one set of a rename of a new file not yet on the medium: it is
// committed under its new name, in place of the target if there is one.
int rename_new_file(MountFs* fs, OpenFile* moving, const Place& dst) {
  switch (open_file_commit_state(moving)) {
    case COMMIT_DUE:
      break;
    case COMMIT_FOREIGN:
      return -EIO;
    case COMMIT_REFUSED:
      return -ENOSPC;
    case COMMIT_NOTHING:
      return -ENOENT;
  }
  MountChange c;
  mount_change_begin(fs, &c);
  mount_change_put(&c, dst.parent, dst.name, moving->data);
  const int rc = mount_change_end(fs, &c);
  if (rc != 0) return rc;
  open_file_moved(moving, dst.parent, dst.name);
  mount_commit_done(fs, moving);
  return 0;
}

// Renames the entry at from to to in one set.
int rename_entry(MountFs* fs, const char* from, const char* to, unsigned int flags) {
  Place src;
  int rc = mount_find(&fs->held.vol, from, &src);
  if (rc != 0) return rc;
  OpenFile* moving = src.named ? open_files_find(&fs->files, src.parent, src.name) : nullptr;
  if (src.slot < 0 && moving == nullptr) return -ENOENT;
  Place dst;
  rc = mount_find(&fs->held.vol, to, &dst);
  if (rc != 0) return rc;
  // The target is a name the user gives, even where an entry shows under
  // it; but an entry moved keeps its own stored name, whatever it is.
  const bool own_name = dst.named && std::strncmp(src.name, dst.name, NAME_BYTES) == 0;
  if (!own_name) {
    rc = mount_new_name_check(mount_leaf_of(to));
    if (rc != 0) return rc;
  }
  if (src.parent == dst.parent && own_name) return 0;

  const bool noreplace = (flags & RENAME_NOREPLACE) != 0;
  OpenFile* replaced = open_files_find(&fs->files, dst.parent, dst.name);
  if (replaced != nullptr && dst.slot < 0) {
    // The target is a new file not yet on the medium: it is only replaced here.
    if (noreplace) return -EEXIST;
    if (src.slot >= 0 && fs->held.vol.active.entries[src.slot].type == ENTRY_DIR) return -ENOTDIR;
  }
  if (dst.slot >= 0 && !noreplace) keep_bytes_before_detach(fs, replaced);
  if (src.slot < 0) {
    if (noreplace && dst.slot >= 0) return -EEXIST;
    rc = rename_new_file(fs, moving, dst);
  } else {
    // The entry is taken by its slot, so that a stored name outside the
    // rules can be mended by a rename.
    MountChange c;
    mount_change_begin(fs, &c);
    mount_change_rename(&c, src.slot, dst.parent, dst.name, noreplace ? VOL_RENAME_NOREPLACE : 0);
    rc = mount_change_end(fs, &c);
    if (rc == 0 && moving != nullptr) open_file_moved(moving, dst.parent, dst.name);
  }
  if (rc != 0) return rc;
  if (replaced != nullptr) open_file_detached(replaced);
  return 0;
}

}  // namespace

int mount_do_unlink(MountFs* fs, const char* path) {
  // FUSE removes a hidden name at the last close: it was never on the medium.
  if (open_files_hidden_name(mount_leaf_of(path))) return 0;
  Place p;
  const int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  OpenFile* f = p.named ? open_files_find(&fs->files, p.parent, p.name) : nullptr;
  if (p.slot >= 0) {
    if (fs->held.vol.active.entries[p.slot].type == ENTRY_DIR) return -EISDIR;
    keep_bytes_before_detach(fs, f);
    MountChange c;
    mount_change_begin(fs, &c);
    mount_change_remove(&c, p.slot);
    const int removed = mount_change_end(fs, &c);
    if (removed != 0) return removed;
  } else if (f == nullptr) {
    return -ENOENT;
  }
  if (f != nullptr) open_file_detached(f);
  return 0;
}

int mount_do_mkdir(MountFs* fs, const char* path) {
  Place p;
  int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (p.slot >= 0 || (p.named && open_files_find(&fs->files, p.parent, p.name) != nullptr)) {
    return -EEXIST;
  }
  rc = mount_new_name_check(mount_leaf_of(path));
  if (rc != 0) return rc;
  if (mount_slots_taken(fs) >= static_cast<uint32_t>(ENTRY_SLOTS)) return -ENOSPC;
  MountChange c;
  mount_change_begin(fs, &c);
  mount_change_mkdir(&c, p.parent, p.name);
  return mount_change_end(fs, &c);
}

int mount_do_rmdir(MountFs* fs, const char* path) {
  Place p;
  const int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (p.slot < 0) return -ENOENT;
  if (fs->held.vol.active.entries[p.slot].type != ENTRY_DIR) return -ENOTDIR;
  if (open_files_in_dir(&fs->files, static_cast<uint16_t>(p.slot + 1))) return -ENOTEMPTY;
  MountChange c;
  mount_change_begin(fs, &c);
  mount_change_remove(&c, p.slot);
  return mount_change_end(fs, &c);
}

int mount_do_rename(MountFs* fs, const char* from, const char* to, unsigned flags) {
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  // A removal that still waits is this rename's target: the guard left it
  // for the rename's own commit to free.
  const bool replaces_waiting = fs->files.removal.set;
  if (open_files_hidden_name(mount_leaf_of(to))) return hide_open_file(fs, from, to);
  const int rc = rename_entry(fs, from, to, flags);
  if (replaces_waiting) {
    if (rc == 0) {
      fs->files.removal.set = false;
    } else if (fs->files.removal.set) {
      unhide_waiting(fs);
    }
  }
  return rc;
}
