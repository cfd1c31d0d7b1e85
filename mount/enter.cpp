#include "mount/enter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "mount/handlers.h"
#include "mount/medium.h"
#include "mount/removal.h"
#include "mount/tree.h"

namespace {

struct OpNeed {
  MountOp op;
  bool writes;       // refused on a read-only mount
  MediumNeed medium;
  bool commits;      // the medium checked now when the op commits a change
  bool settles;      // the removal that waits goes first
  bool loads;        // the file's bytes loaded first, over the medium checked now, if not yet
};

// Reading opens and listings trust a volume whose head was read within the
// last second; an open that may write, and every change, checks the
// image's path and the medium's head now, so that a redirect fails at its
// open, where the shell sees it. Writes to an open file stay in memory; a
// flush, fsync or release that commits them checks the medium first, one
// that has nothing to commit nothing. The removal that waits is a change
// of its own. A writable open that does not truncate leaves the file's
// bytes on the medium: the first read, the first write that keeps some of
// them and a truncation that keeps some load them, over the medium checked
// then, and only while the file's medium is the one its open checked.
constexpr OpNeed OP_NEEDS[] = {
    {OP_GETATTR, false, MEDIUM_PRESENT, false, true, false},
    {OP_OPENDIR, false, MEDIUM_RECENT, false, false, false},
    {OP_READDIR, false, MEDIUM_NONE, false, true, false},
    {OP_OPEN_READ, false, MEDIUM_RECENT, false, true, false},
    {OP_OPEN_WRITE, true, MEDIUM_CHECKED, false, true, false},
    {OP_CREATE, true, MEDIUM_CHECKED, false, true, false},
    {OP_READ, false, MEDIUM_NONE, false, false, true},
    {OP_WRITE, false, MEDIUM_NONE, false, false, true},
    {OP_WRITE_OVER, false, MEDIUM_NONE, false, false, false},
    {OP_TRUNCATE, true, MEDIUM_CHECKED, false, true, false},
    {OP_TRUNCATE_KEEP, true, MEDIUM_CHECKED, false, true, true},
    {OP_FLUSH, false, MEDIUM_NONE, true, true, false},
    {OP_FSYNC, false, MEDIUM_NONE, true, true, false},
    {OP_RELEASE, false, MEDIUM_NONE, true, true, false},
    {OP_UNLINK, true, MEDIUM_CHECKED, false, true, false},
    {OP_MKDIR, true, MEDIUM_CHECKED, false, true, false},
    {OP_RMDIR, true, MEDIUM_CHECKED, false, true, false},
    {OP_RENAME, true, MEDIUM_CHECKED, false, true, false},
    {OP_STATFS, false, MEDIUM_PRESENT, false, true, false},
    {OP_ATTR, false, MEDIUM_NONE, false, false, false},
    {OP_REFUSED, false, MEDIUM_NONE, false, false, false},
    {OP_UNMOUNT, false, MEDIUM_NONE, true, true, false},
    {OP_SETTLE, true, MEDIUM_CHECKED, false, false, false},
    // A cartridge swapped within the trust window shows first as a file
    // whose bytes fail their checksum: the head is read again at once.
    {OP_MISMATCH, false, MEDIUM_CHECKED, false, false, false},
};
static_assert(std::size(OP_NEEDS) == OP_COUNT);

constexpr bool needs_in_order() {
  for (size_t k = 0; k < std::size(OP_NEEDS); ++k) {
    if (OP_NEEDS[k].op != static_cast<MountOp>(k)) return false;
  }
  return true;
}
static_assert(needs_in_order(), "OP_NEEDS is indexed by MountOp");

// Whether op, on the handle fh, commits a change: a flush that does not
// wait, an fsync, the last release; at the unmount every open file.
bool commits_change(const MountFs* fs, MountOp op, uint64_t fh) {
  if (fs->read_only) return false;
  if (op == OP_UNMOUNT) {
    for (const OpenFile* f : fs->files.list) {
      if (open_file_commit_state(f) == COMMIT_DUE) return true;
    }
    return false;
  }
  const OpenFile* f = mount_handle_file(fh);
  if (f == nullptr || open_file_commit_state(f) != COMMIT_DUE) return false;
  if (op == OP_FLUSH) return !open_file_flush_waits(f);
  if (op == OP_RELEASE) return f->opens <= 1;
  return true;
}

// The open file whose bytes op must load first: the handle's, or a
// truncation's by path; null when op loads nothing or they are loaded.
OpenFile* file_to_load(const MountFs* fs, MountOp op, uint64_t fh, const char* path) {
  if (!OP_NEEDS[op].loads) return nullptr;
  OpenFile* f = mount_handle_file(fh);
  Place p;
  if (f == nullptr && fh == 0 && path != nullptr && mount_find(&fs->held.vol, path, &p) == 0) {
    f = mount_open_file_at(fs, path, p);
  }
  return f != nullptr && !f->loaded ? f : nullptr;
}

// The check op needs for itself.
MediumNeed own_need(const MountFs* fs, MountOp op, uint64_t fh, const OpenFile* load) {
  const OpNeed& need = OP_NEEDS[op];
  if (load != nullptr) return MEDIUM_CHECKED;
  return need.commits && commits_change(fs, op, fh) ? MEDIUM_CHECKED : need.medium;
}

// A rename onto the entry whose removal waits frees it in its own commit.
bool renames_onto_waiting(const MountFs* fs, const char* target) {
  Place dst;
  return target != nullptr && mount_find(&fs->held.vol, target, &dst) == 0 &&
         mount_removal_waits_at(fs, dst);
}

// What an operation that needed need answers after the check: a change
// found fails a change, which was meant for the medium that left.
int answer(MediumNeed need, int checked, bool changed) {
  if (need == MEDIUM_NONE) return 0;
  if (checked != 0) return checked;
  return changed && need == MEDIUM_CHECKED ? -EIO : 0;
}

}  // namespace

MountOp mount_open_op(int flags) {
  const bool changing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_APPEND)) != 0;
  return changing ? OP_OPEN_WRITE : OP_OPEN_READ;
}

MountOp mount_write_op(uint64_t fh, off_t off, size_t size) {
  const OpenFile* f = mount_handle_file(fh);
  return f != nullptr && off == 0 && size >= open_file_size(f) ? OP_WRITE_OVER : OP_WRITE;
}

MountOp mount_truncate_op(off_t size) { return size > 0 ? OP_TRUNCATE_KEEP : OP_TRUNCATE; }

int mount_enter(MountFs* fs, MountOp op, uint64_t fh, const char* path) {
  fs->trust.read_in_op = false;
  fs->trust.mismatch = false;
  if (OP_NEEDS[op].writes && fs->read_only) return -EROFS;
  OpenFile* load = file_to_load(fs, op, fh, path);
  const MediumNeed own = own_need(fs, op, fh, load);
  // The removal that waits goes first, but for the rename that replaces it.
  const bool settle = OP_NEEDS[op].settles && fs->files.removal.set &&
                      !(op == OP_RENAME && renames_onto_waiting(fs, path));
  const MediumNeed settle_need = settle ? OP_NEEDS[OP_SETTLE].medium : MEDIUM_NONE;
  // One check, as far as the most the operation and the removal need.
  bool changed = false;
  const int checked = mount_medium_ready(fs, std::max(own, settle_need), &changed);
  if (settle) mount_settle_removal(fs, answer(settle_need, checked, changed));
  const int rc = answer(own, checked, changed);
  // A medium found changed has made the file foreign: its load fails.
  return rc != 0 || load == nullptr ? rc : mount_load_open_file(fs, load);
}

int mount_leave(MountFs* fs, int rc) {
  if (fs->trust.mismatch && !fs->trust.read_in_op) {
    bool changed = false;
    mount_medium_ready(fs, OP_NEEDS[OP_MISMATCH].medium, &changed);
  }
  fs->trust.mismatch = false;
  return rc;
}
