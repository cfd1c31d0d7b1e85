// The folder's names: unlink, mkdir, rmdir and rename, each one commit.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "mount/change.h"
#include "mount/commit.h"
#include "mount/handlers.h"
#include "mount/removal.h"
#include "volume/write.h"

namespace {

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

// Renames the entry at from to to in one commit.
int rename_entry(MountFs* fs, const char* from, const char* to, unsigned int flags) {
  Place src;
  int rc = mount_find(&fs->held.vol, from, &src);
  if (rc != 0) return rc;
  OpenFile* moving = src.named ? open_files_find(&fs->files, src.parent, src.name) : nullptr;
  if (src.slot < 0 && moving == nullptr) return -ENOENT;
  Place dst;
  char to_stored[STORED_PATH_BYTES];
  rc = mount_find_new_place(fs, to, &dst, to_stored);
  if (rc != 0) return rc;
  if (src.parent == dst.parent && std::strcmp(src.name, dst.name) == 0) return 0;

  OpenFile* replaced = open_files_find(&fs->files, dst.parent, dst.name);
  if (replaced != nullptr && dst.slot < 0) {
    // The target is a new file not yet on the medium: it is only replaced here.
    if ((flags & RENAME_NOREPLACE) != 0) return -EEXIST;
    if (src.slot >= 0 && fs->held.vol.active.entries[src.slot].type == ENTRY_DIR) return -ENOTDIR;
  }
  // A new file reaches the medium first, so that the rename is one change there.
  if (src.slot < 0) {
    rc = mount_commit(fs, moving, 0);
    if (rc != 0) return rc;
  }
  // The entry is taken by its slot, so that a stored name outside the rules
  // can be mended by a rename.
  const int slot = dir_lookup(fs->held.vol.active, src.parent, src.name);
  if (slot < 0) return -ENOENT;
  rc = mount_change_rename(fs, slot, to_stored,
                           (flags & RENAME_NOREPLACE) != 0 ? VOL_RENAME_NOREPLACE : 0);
  if (rc != 0) return rc;
  if (replaced != nullptr) open_file_detached(replaced);
  if (moving != nullptr) open_file_moved(moving, dst.parent, dst.name);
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
    const int removed = mount_change_remove(fs, p.slot);
    if (removed != 0) return removed;
  } else if (f == nullptr) {
    return -ENOENT;
  }
  if (f != nullptr) open_file_detached(f);
  return 0;
}

int mount_do_mkdir(MountFs* fs, const char* path) {
  Place p;
  char stored[STORED_PATH_BYTES];
  const int rc = mount_find_new_place(fs, path, &p, stored);
  if (rc != 0) return rc;
  if (p.slot >= 0 || open_files_find(&fs->files, p.parent, p.name) != nullptr) return -EEXIST;
  if (mount_slots_taken(fs) >= static_cast<uint32_t>(ENTRY_SLOTS)) return -ENOSPC;
  return mount_change_mkdir(fs, stored);
}

int mount_do_rmdir(MountFs* fs, const char* path) {
  Place p;
  const int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (p.slot < 0) return -ENOENT;
  if (fs->held.vol.active.entries[p.slot].type != ENTRY_DIR) return -ENOTDIR;
  if (open_files_in_dir(&fs->files, static_cast<uint16_t>(p.slot + 1))) return -ENOTEMPTY;
  return mount_change_remove(fs, p.slot);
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
