/*
 * Replaces a local folder with the cartridge's tree in a single rename. pull_run finds the target,
 * makes a scratch folder beside it, reads the cartridge into a PullPlan and compares that with the
 * old tree; pull_write then builds the whole new tree in the scratch folder. Only when that is
 * durable do the two names change places, and only then is the old tree removed. Guards undo the
 * scratch folder on early returns, and errors are printed where they occur, leaving 1 as the
 * result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "sync/escape.h"
#include "term/progress.h"
#include "sync/pull_plan.h"
#include "sync/pull_target.h"
#include "sync/say.h"
#include "sync/scratch.h"
#include "sync/sync.h"

namespace {

// The scratch folder of one run: removed, with what is in it, unless it
// took LOCAL_DIR's place; closed, and so unlocked, in any case.
class ScratchGuard {
 public:
  ScratchGuard(int parent_fd) : parent_fd_(parent_fd) {}
  // After an exchange the scratch name belongs to the user's old tree, so swapped must keep this
  // from removing it unchecked.
  ~ScratchGuard() {
    if (s.fd >= 0 && !swapped) tree_remove(parent_fd_, s.name);
    scratch_close(&s);
  }
  ScratchGuard(const ScratchGuard&) = delete;
  ScratchGuard& operator=(const ScratchGuard&) = delete;
  Scratch s;
  bool swapped = false;

 private:
  int parent_fd_;
};

// Owns a descriptor and closes it at the end of the scope; a negative one stands for none and is
// left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The root already ends in a slash, so it is dropped: "/" and "a" give "/a", "docs" and "sub/a"
// give "docs/sub/a".
std::string shown_path(const std::string& shown, const std::string& rel) {
  return (shown == "/" ? "" : shown) + "/" + sync_escaped(rel);
}

std::string item_shown(const std::string& shown, const std::string& rel, bool dir) {
  return shown_path(shown, rel) + (dir ? "/" : "");
}

void print_removed(const PullPlan& plan, const std::string& shown) {
  for (const PullOld& o : plan.removed) {
    // The comparison is exact, so type must hold the file type bits alone, without permissions.
    sync_entry_line(SYNC_REMOVED, item_shown(shown, o.rel, o.type == S_IFDIR));
  }
}

int write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing is turned into EIO, since trying again could loop forever.
    if (n <= 0) return n == 0 ? EIO : errno;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// One file of the new tree, whole and durable: 0, or errno.
int write_file(int scratch_fd, const PullItem& item) {
  // O_EXCL demands a new name: an item listed twice fails with EEXIST instead of overwriting the
  // first.
  const int fd = openat(scratch_fd, item.rel.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = write_all(fd, item.data.data(), item.data.size());
  if (err == 0 && fsync(fd) != 0) err = errno;
  // The close runs whatever happened before, but its error counts only when there was no earlier
  // one.
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

int sync_dir(int dir_fd, const char* rel) {
  const int fd = openat(dir_fd, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return err;
}

mode_t new_folder_mode() {
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0755.
  const mode_t mask = umask(0);
  umask(mask);
  return 0777 & ~mask;
}

// The new tree into the scratch folder: every folder and file, then every
// file durable (as it is written), then every folder, deepest first, the
// scratch folder last with the mode LOCAL_DIR is to have. 0, or 1 after
// its message.
int pull_write(const Scratch& s, const PullPlan& plan, const PullTarget& t,
               const std::string& shown, bool lines) {
  // mkdirat and openat create no missing parents, so the plan must list a folder before what it
  // holds.
  for (const PullItem& item : plan.items) {
    const int err = item.dir ? (mkdirat(s.fd, item.rel.c_str(), 0777) == 0 ? 0 : errno)
                             : write_file(s.fd, item);
    if (err != 0) {
      sync_error("cannot write %s: %s", shown_path(shown, item.rel).c_str(), std::strerror(err));
      return 1;
    }
    // Printed as each entry is written, which is before the new tree is in place.
    if (lines && item.listed) sync_entry_line(item.verb, item_shown(shown, item.rel, item.dir));
  }
  // Parents come first in the plan, so walking it backwards reaches the deepest folders first.
  for (auto item = plan.items.rbegin(); item != plan.items.rend(); ++item) {
    if (!item->dir) continue;
    const int err = sync_dir(s.fd, item->rel.c_str());
    if (err != 0) {
      sync_error("cannot write %s: %s", shown_path(shown, item->rel).c_str(), std::strerror(err));
      return 1;
    }
  }
  // The mode is set before the fsync so that it is made durable with the folder; it becomes
  // LOCAL_DIR's mode through the rename.
  if (fchmod(s.fd, t.exists ? t.mode : new_folder_mode()) != 0 || fsync(s.fd) != 0) {
    sync_error("cannot write %s: %s", shown.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

int pull_run(Backend* b, const SyncOptions& o, const SyncHooks* hooks) {
  PullTarget t;
  if (pull_target(o.local, o.image, &t) != 0) return 1;
  std::string given = o.local;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string shown = sync_escaped(given);
  const Fd parent(open(t.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) {
    sync_error("cannot open %s: %s", sync_escaped(t.parent).c_str(), std::strerror(errno));
    return 1;
  }
  // Declared after parent and so destroyed before it: the guard still needs that descriptor to
  // remove the folder.
  ScratchGuard scratch(parent.get());
  // Done before the cartridge is read, so a place that cannot take the result is refused early. A
  // dry run skips it and makes no folder.
  if (!o.dry_run) {
    scratch_clean(parent.get(), t.name);
    int err = scratch_make(t.parent, parent.get(), t.name, &scratch.s);
    if (err != 0) {
      sync_error("cannot make a scratch folder in %s: %s", sync_escaped(t.parent).c_str(),
                 std::strerror(err));
      return 1;
    }
    err = scratch_probe(scratch.s);
    if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
      sync_error("%s: its file system cannot exchange two names in one step", shown.c_str());
      return 1;
    }
    if (err != 0) {
      sync_error("cannot make a scratch folder in %s: %s", sync_escaped(t.parent).c_str(),
                 std::strerror(err));
      return 1;
    }
  }

  const ProgressScope progress(b, "pull");
  Volume vol{};
  int rc = vol_mount(&vol, b);
  if (rc != VOL_OK) {
    sync_error("%s", vol_strerror(rc));
    return 1;
  }
  // pull_cart_bytes needs the mounted volume, so the total cannot be set any earlier.
  progress_total(VOL_HEAD_BYTES + pull_cart_bytes(vol, o.cart));
  PullPlan plan;
  rc = pull_read_cart(vol, o.cart, &plan);
  // The cartridge is not read after this point: the plan holds the file contents. The line also
  // has to be gone before messages are printed.
  progress_end();
  if (rc == VOL_ERR_IO) {
    sync_error("%s", vol_strerror(rc));
    return 1;
  }
  if (rc != VOL_OK) {
    // No CART_DIR: nothing to compare LOCAL_DIR with.
    for (const std::string& line : plan.problems) sync_error("%s", line.c_str());
    return 1;
  }
  std::string failed;
  int err = 0;
  if (t.exists) {
    err = pull_old_tree(t.path, &plan.old, &failed);
    // After a failed scan this holds -1, which closes nothing and keeps err as it was.
    const Fd local(err == 0 ? open(t.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (err == 0 && local.get() < 0) err = errno;
    if (err == 0) err = pull_compare(local.get(), shown, o.del, &plan, &failed);
  } else {
    // With no LOCAL_DIR there is no descriptor to compare with, and plan.old stays empty.
    err = pull_compare(-1, shown, o.del, &plan, &failed);
  }
  if (err != 0) {
    // An empty failed means that LOCAL_DIR itself could not be read, not something below it.
    sync_error("cannot read %s: %s",
               failed.empty() ? shown.c_str() : shown_path(shown, failed).c_str(),
               std::strerror(err));
    return 1;
  }
  for (const std::string& line : plan.problems) sync_error("%s", line.c_str());
  // All problems are printed first, then any one of them ends the run, a dry run included, before
  // a byte is written.
  if (!plan.problems.empty()) return 1;
  // A missing LOCAL_DIR goes on even if the cartridge's tree is empty, since the folder itself has
  // to be made.
  if (t.exists && !plan.differs) return 0;  // nothing differs: nothing is written

  SyncCounts counts;
  if (!t.exists) counts.count(SYNC_MADE);
  for (const PullItem& item : plan.items) {
    // The scratch folder receives every item, but only the listed ones are counted and shown.
    if (item.listed) counts.count(item.verb);
  }
  for (size_t i = 0; i < plan.removed.size(); ++i) counts.count(SYNC_REMOVED);
  // A dry run shows its plan unless quiet; a real run shows entries only when verbose.
  const bool lines = o.dry_run ? o.verbosity != SYNC_QUIET : o.verbosity == SYNC_VERBOSE;
  if (lines && !t.exists) sync_entry_line(SYNC_MADE, shown + "/");
  if (o.dry_run) {
    if (lines) {
      for (const PullItem& item : plan.items) {
        if (item.listed) sync_entry_line(item.verb, item_shown(shown, item.rel, item.dir));
      }
      print_removed(plan, shown);
    }
    return 0;
  }
  // Called after the old tree was recorded and before anything is written to the scratch folder; a
  // dry run has already returned.
  if (hooks != nullptr && hooks->after_plan != nullptr) hooks->after_plan(hooks->ctx);
  if (pull_write(scratch.s, plan, t, shown, lines) != 0) return 1;

  // One step: the new tree takes LOCAL_DIR's place, and the old one the
  // scratch folder's.
  const unsigned flags = t.exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  // With RENAME_NOREPLACE, a LOCAL_DIR that has appeared since the target was looked at makes this
  // fail instead of being overwritten.
  if (renameat2(parent.get(), scratch.s.name.c_str(), parent.get(), t.name.c_str(), flags) != 0) {
    sync_error("cannot replace %s: %s", shown.c_str(), std::strerror(errno));
    return 1;
  }
  // Set before anything else can fail, or the guard would remove the old tree on the next early
  // return.
  scratch.swapped = true;
  // The exchange must be durable before the old tree is removed; otherwise a crash could lose the
  // old tree while the new one is not yet in place on disk.
  if (fsync(parent.get()) != 0) {
    sync_error("cannot write %s: %s", sync_escaped(t.parent).c_str(), std::strerror(errno));
    return 1;
  }
  if (t.exists) {
    // The old tree goes as it was looked at: should anything have come into
    // it meanwhile, it stays, and the user is told where.
    const std::string left = sync_escaped(t.parent + (t.parent == "/" ? "" : "/") + scratch.s.name);
    std::vector<PullOld> now;
    std::string bad;
    err = pull_old_tree(t.parent + "/" + scratch.s.name, &now, &bad);
    // EBUSY stands for a tree that no longer matches the recorded one; the message below words it
    // differently from a real error.
    if (err == 0 && now != plan.old) err = EBUSY;
    if (err == 0) err = tree_remove(parent.get(), scratch.s.name);
    if (err != 0) {
      sync_error("%s holds the new tree; the old one is left at %s: %s", shown.c_str(),
                 left.c_str(), err == EBUSY ? "it changed during the pull" : std::strerror(err));
      return 1;
    }
    // Removals are reported only now, when the old tree is really gone.
    if (lines) print_removed(plan, shown);
  }
  if (o.verbosity != SYNC_QUIET) sync_summary("pull", counts);
  return 0;
}

}  // namespace

int sync_pull(Backend* b, const SyncOptions& opts, const SyncHooks* hooks) {
  try {
    // The guards sit inside the try block, so running out of memory still removes an unswapped
    // scratch folder before the message is printed.
    return pull_run(b, opts, hooks);
  } catch (const std::bad_alloc&) {
    sync_error("out of memory");
    return 1;
  }
}
