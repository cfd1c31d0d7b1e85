#include "mount/handlers.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "mount/change.h"
#include "mount/errno.h"
#include "mount/log.h"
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
  const int rc = vol_read_entry(&fs->held.vol, slot, data);
  if (rc == VOL_ERR_CHECKSUM || rc == VOL_ERR_IO) {
    // The path as the other lines give it, without the leading slash.
    mount_logf("quivet-mount: %s: %s\n", path + (path[0] == '/' ? 1 : 0), vol_strerror(rc));
  }
  return mount_errno(rc);
}

uint32_t mount_slots_taken(const MountFs* fs) {
  uint32_t files = 0;
  uint32_t dirs = 0;
  vol_stats(&fs->held.vol, nullptr, &files, &dirs);
  uint32_t n = files + dirs;
  for (const OpenFile* f : fs->files.list) {
    if (!f->detached && dir_lookup(fs->held.vol.active, f->parent, f->name) < 0) ++n;
  }
  return n;
}
