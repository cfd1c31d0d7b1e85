/*
 * Finds the open file behind a handle or path, loads file bytes and counts the slots spoken for.
 * An open file's first load looks up its entry by name, then goes through the slot loader, which
 * tries the kept bytes before the medium. A failed load leaves the open file as it was, so a later
 * call can try again.
 */
#include "mount/handlers.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "mount/change.h"
#include "mount/errno.h"
#include "mount/log.h"
#include "mount/medium.h"
#include "mount/name.h"
#include "volume/read.h"

OpenFile* mount_handle_file(uint64_t fh) {
  if (fh == 0 || (fh & DIR_HANDLE) != 0) return nullptr;
  return reinterpret_cast<OpenFile*>(fh);
}

OpenFile* mount_open_file_at(const MountFs* fs, const char* path, const Place& p) {
  if (p.named) return open_files_find(&fs->files, p.parent, p.name);
  return open_files_find_hidden(&fs->files, p.parent, mount_leaf_of(path));
}

bool mount_file_fits(MountFs* fs, uint16_t parent, const char* name, size_t size) {
  return mount_change_fits(fs, parent, name, size);
}

int mount_load_file(MountFs* fs, const char* path, int slot, std::vector<uint8_t>* data) {
  if (slot < 0 || slot >= ENTRY_SLOTS) return -EINVAL;
  const DirEntry& e = fs->held.vol.active.entries[slot];
  // Taken once, before the read, so the bytes are kept under the window in which the read began.
  // It is 0 when the window has lapsed, and then nothing is found or kept.
  const uint64_t window = mount_medium_window(fs);
  if (const std::vector<uint8_t>* kept = mount_kept_find(&fs->kept, slot, e, window)) {
    try {
      *data = *kept;
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
    return 0;
  }
  const int rc = vol_read_entry(&fs->held.vol, slot, data);
  if (rc == VOL_ERR_CHECKSUM) fs->trust.mismatch = true;
  if (rc == VOL_ERR_CHECKSUM || rc == VOL_ERR_IO) {
    // The path as the other lines give it, without the leading slash.
    mount_logf("quivet-mount: %s: %s\n", path + (path[0] == '/' ? 1 : 0), vol_strerror(rc));
  }
  if (rc == VOL_OK) mount_kept_put(&fs->kept, slot, e, *data, window);
  return mount_errno(rc);
}

int mount_load_open_file(MountFs* fs, OpenFile* f) {
  if (f->loaded) return 0;
  if (f->foreign || f->detached) return -EIO;
  const MetaBlock& mb = fs->held.vol.active;
  const int slot = dir_lookup(mb, f->parent, f->name);
  // The name alone could by now belong to another entry, so type and size must match too before
  // its bytes are taken for f's.
  if (slot < 0 || mb.entries[slot].type != ENTRY_FILE || mb.entries[slot].size != f->stored_size) {
    return -EIO;
  }
  // The path as the kernel gives it, for the log.
  char path[sizeof(ShownPath{}.text) + 1];
  std::snprintf(path, sizeof path, "/%s", mount_shown_path(mb, f->parent, f->name).text);
  std::vector<uint8_t> data;
  const int rc = mount_load_file(fs, path, slot, &data);
  if (rc != 0) return rc;
  open_file_loaded(f, &data);
  return 0;
}

uint32_t mount_slots_taken(const MountFs* fs) {
  uint32_t files = 0;
  uint32_t dirs = 0;
  vol_stats(&fs->held.vol, nullptr, &files, &dirs);
  uint32_t n = files + dirs;
  for (const OpenFile* f : fs->files.list) {
    // An attached open file without an entry will need a slot: 5 files, 2 directories and one such
    // file give 8.
    if (!f->detached && dir_lookup(fs->held.vol.active, f->parent, f->name) < 0) ++n;
  }
  return n;
}
