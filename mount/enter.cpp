#include "mount/enter.h"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

#include "mount/medium.h"
#include "mount/removal.h"
#include "mount/tree.h"

namespace {

struct OpNeed {
  MountOp op;
  bool writes;       // refused on a read-only mount
  MediumNeed medium;
  bool settles;      // the removal that waits goes first
};

// Reading opens and listings trust a volume read within the last second;
// an open that may write, and every change, checks the image's path and
// the medium's head now, so that a redirect fails at its open, where the
// shell sees it. Writes to an open file stay in memory; its commit checks
// the medium itself.
constexpr OpNeed OP_NEEDS[] = {
    {OP_GETATTR, false, MEDIUM_PRESENT, true},
    {OP_OPENDIR, false, MEDIUM_RECENT, false},
    {OP_READDIR, false, MEDIUM_NONE, true},
    {OP_OPEN_READ, false, MEDIUM_RECENT, true},
    {OP_OPEN_WRITE, true, MEDIUM_CHECKED, true},
    {OP_CREATE, true, MEDIUM_CHECKED, true},
    {OP_READ, false, MEDIUM_NONE, false},
    {OP_WRITE, false, MEDIUM_NONE, false},
    {OP_TRUNCATE, true, MEDIUM_CHECKED, true},
    {OP_FLUSH, false, MEDIUM_NONE, true},
    {OP_FSYNC, false, MEDIUM_NONE, true},
    {OP_RELEASE, false, MEDIUM_NONE, true},
    {OP_UNLINK, true, MEDIUM_CHECKED, true},
    {OP_MKDIR, true, MEDIUM_CHECKED, true},
    {OP_RMDIR, true, MEDIUM_CHECKED, true},
    {OP_RENAME, true, MEDIUM_CHECKED, true},
    {OP_STATFS, false, MEDIUM_PRESENT, true},
    {OP_ATTR, false, MEDIUM_NONE, false},
    {OP_REFUSED, false, MEDIUM_NONE, false},
    {OP_UNMOUNT, false, MEDIUM_NONE, true},
};
static_assert(std::size(OP_NEEDS) == OP_COUNT);

constexpr bool needs_in_order() {
  for (size_t k = 0; k < std::size(OP_NEEDS); ++k) {
    if (OP_NEEDS[k].op != static_cast<MountOp>(k)) return false;
  }
  return true;
}
static_assert(needs_in_order(), "OP_NEEDS is indexed by MountOp");

// A rename onto the entry whose removal waits frees it in its own commit.
bool renames_onto_waiting(const MountFs* fs, const char* target) {
  Place dst;
  return target != nullptr && mount_find(&fs->held.vol, target, &dst) == 0 &&
         mount_removal_waits_at(fs, dst);
}

}  // namespace

MountOp mount_open_op(int flags) {
  const bool changing = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_TRUNC | O_APPEND)) != 0;
  return changing ? OP_OPEN_WRITE : OP_OPEN_READ;
}

int mount_enter(MountFs* fs, MountOp op, const char* rename_target) {
  const OpNeed& need = OP_NEEDS[op];
  if (need.writes && fs->read_only) return -EROFS;
  const int rc = mount_medium_ready(fs, need.medium);
  if (rc != 0) return rc;
  if (need.settles && !(op == OP_RENAME && renames_onto_waiting(fs, rename_target))) {
    mount_settle_removal(fs, need.medium == MEDIUM_CHECKED);
  }
  return 0;
}
