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
};

// Reading opens and listings trust a volume read within the last second;
// an open that may write, and every change, checks the image's path and
// the medium's head now, so that a redirect fails at its open, where the
// shell sees it. Writes to an open file stay in memory; a flush, fsync or
// release that commits them checks the medium first, one that has nothing
// to commit nothing. The removal that waits is a change of its own.
constexpr OpNeed OP_NEEDS[] = {
    {OP_GETATTR, false, MEDIUM_PRESENT, false, true},
    {OP_OPENDIR, false, MEDIUM_RECENT, false, false},
    {OP_READDIR, false, MEDIUM_NONE, false, true},
    {OP_OPEN_READ, false, MEDIUM_RECENT, false, true},
    {OP_OPEN_WRITE, true, MEDIUM_CHECKED, false, true},
    {OP_CREATE, true, MEDIUM_CHECKED, false, true},
    {OP_READ, false, MEDIUM_NONE, false, false},
    {OP_WRITE, false, MEDIUM_NONE, false, false},
    {OP_TRUNCATE, true, MEDIUM_CHECKED, false, true},
    {OP_FLUSH, false, MEDIUM_NONE, true, true},
    {OP_FSYNC, false, MEDIUM_NONE, true, true},
    {OP_RELEASE, false, MEDIUM_NONE, true, true},
    {OP_UNLINK, true, MEDIUM_CHECKED, false, true},
    {OP_MKDIR, true, MEDIUM_CHECKED, false, true},
    {OP_RMDIR, true, MEDIUM_CHECKED, false, true},
    {OP_RENAME, true, MEDIUM_CHECKED, false, true},
    {OP_STATFS, false, MEDIUM_PRESENT, false, true},
    {OP_ATTR, false, MEDIUM_NONE, false, false},
    {OP_REFUSED, false, MEDIUM_NONE, false, false},
    {OP_UNMOUNT, false, MEDIUM_NONE, true, true},
    {OP_SETTLE, true, MEDIUM_CHECKED, false, false},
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

// The check op needs for itself.
MediumNeed own_need(const MountFs* fs, MountOp op, uint64_t fh) {
  const OpNeed& need = OP_NEEDS[op];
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

int mount_enter(MountFs* fs, MountOp op, uint64_t fh, const char* rename_target) {
  if (OP_NEEDS[op].writes && fs->read_only) return -EROFS;
  const MediumNeed own = own_need(fs, op, fh);
  // The removal that waits goes first, but for the rename that replaces it.
  const bool settle = OP_NEEDS[op].settles && fs->files.removal.set &&
                      !(op == OP_RENAME && renames_onto_waiting(fs, rename_target));
  const MediumNeed settle_need = settle ? OP_NEEDS[OP_SETTLE].medium : MEDIUM_NONE;
  // One check, as far as the most the operation and the removal need.
  bool changed = false;
  const int checked = mount_medium_ready(fs, std::max(own, settle_need), &changed);
  if (settle) mount_settle_removal(fs, answer(settle_need, checked, changed));
  return answer(own, checked, changed);
}
