// What the folder shows of its entries: attributes, listings, room.
#include <cerrno>
#include <cstring>

#include "mount/handlers.h"
#include "mount/name.h"
#include "volume/write.h"

namespace {

void fill_common(const MountFs* fs, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_uid = fs->uid;
  st->st_gid = fs->gid;
  st->st_atim = st->st_mtim = st->st_ctim = fs->started;
}

void fill_file(const MountFs* fs, uint64_t ino, size_t size, struct stat* st) {
  fill_common(fs, st);
  st->st_ino = ino;
  st->st_mode = S_IFREG | (fs->read_only ? 0444 : 0644);
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(size);
  // st_blocks counts 512-byte units; the file owns whole 256-byte blocks.
  st->st_blocks = (extent_blocks(static_cast<uint32_t>(size)) * BLOCK_SIZE + 511) / 512;
}

void fill_dir(const MountFs* fs, uint16_t id, struct stat* st) {
  fill_common(fs, st);
  st->st_ino = mount_inodes_dir(&fs->inodes, id);
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2 + mount_subdirs(fs->held.vol.active, id);
}

// What a listing shows of one name: its number and its type.
struct stat listed(uint64_t ino, mode_t type) {
  struct stat st {};
  st.st_ino = ino;
  st.st_mode = type;
  return st;
}

}  // namespace

int mount_do_getattr(MountFs* fs, const char* path, uint64_t fh, struct stat* st) {
  if (const OpenFile* f = mount_handle_file(fh)) {
    fill_file(fs, f->ino, open_file_size(f), st);
    return 0;
  }
  if (path == nullptr) return -ENOENT;
  uint16_t dir = ROOT_ID;
  if (mount_find_dir(&fs->held.vol, path, &dir) == 0) {
    fill_dir(fs, dir, st);
    return 0;
  }
  Place p;
  const int rc = mount_find(&fs->held.vol, path, &p);
  if (rc != 0) return rc;
  if (const OpenFile* f = mount_open_file_at(fs, path, p)) {
    fill_file(fs, f->ino, open_file_size(f), st);
    return 0;
  }
  if (p.slot < 0) return -ENOENT;
  fill_file(fs, fs->inodes.slot[p.slot], fs->held.vol.active.entries[p.slot].size, st);
  return 0;
}

// An open directory is known by its id, which stays with it when it moves.
int mount_do_opendir(MountFs* fs, const char* path, uint64_t* fh) {
  uint16_t dir = ROOT_ID;
  const int rc = mount_find_dir(&fs->held.vol, path, &dir);
  *fh = DIR_HANDLE | dir;
  return rc;
}

int mount_do_readdir(MountFs* fs, uint64_t fh, MountFill fill, void* ctx) {
  const auto dir = static_cast<uint16_t>(fh & ~DIR_HANDLE);
  const MetaBlock& mb = fs->held.vol.active;
  // A directory removed while open lists as empty.
  if (dir != ROOT_ID && (dir > ENTRY_SLOTS || mb.entries[dir - 1].type != ENTRY_DIR)) return 0;
  const uint64_t parent_ino =
      dir == ROOT_ID ? ROOT_INO : mount_inodes_dir(&fs->inodes, mb.entries[dir - 1].parent);
  struct stat st = listed(mount_inodes_dir(&fs->inodes, dir), S_IFDIR);
  if (!fill(ctx, ".", &st)) return 0;
  st = listed(parent_ino, S_IFDIR);
  if (!fill(ctx, "..", &st)) return 0;
  char name[NAME_BYTES] = {};
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = mb.entries[k];
    if (e.type == ENTRY_FREE || e.parent != dir) continue;
    std::memcpy(name, e.name.data(), NAME_SHOWN_MAX);
    st = listed(fs->inodes.slot[k], e.type == ENTRY_DIR ? S_IFDIR : S_IFREG);
    if (!fill(ctx, mount_shown_name(name).text, &st)) return 0;
  }
  // New files still open show before their first commit.
  for (const OpenFile* f : fs->files.list) {
    if (f->detached || f->parent != dir || dir_lookup(mb, dir, f->name) >= 0) continue;
    st = listed(f->ino, S_IFREG);
    if (!fill(ctx, mount_shown_name(f->name).text, &st)) return 0;
  }
  return 0;
}

int mount_do_statfs(MountFs* fs, struct statvfs* st) {
  std::memset(st, 0, sizeof *st);
  st->f_bsize = BLOCK_SIZE;
  st->f_frsize = BLOCK_SIZE;
  st->f_blocks = fs->held.vol.total_blocks - DATA_START;
  // A commit gives the standby copy's blocks back when it needs them.
  st->f_bfree = st->f_bavail = vol_unused_blocks(&fs->held.vol);
  st->f_files = ENTRY_SLOTS;
  // What a create or mkdir could take now: new files not yet committed
  // hold a slot too.
  const uint32_t taken = mount_slots_taken(fs);
  st->f_ffree = st->f_favail = taken < ENTRY_SLOTS ? ENTRY_SLOTS - taken : 0;
  st->f_namemax = LEAF_MAX;
  return 0;
}
