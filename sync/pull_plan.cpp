/*
 * Builds the plan of a pull in memory and changes nothing on either side. One walk turns the
 * cartridge tree into plan->items, another lists the host folder as PullOld entries, and
 * pull_compare matches the two by relative path, so both must be filled before it runs. Causes for
 * refusal gather in plan->problems while the walks go on; a read that fails outright stops the
 * walk and comes back as a return code.
 */
#include "sync/pull_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "sync/cart_tree.h"
#include "sync/dir_names.h"
#include "sync/escape.h"
#include "volume/read.h"

namespace {

// CART_DIR's directory id: VOL_OK, VOL_ERR_NOT_FOUND or VOL_ERR_NOT_DIR.
int cart_dir_id(const MetaBlock& mb, const char* cart, uint16_t* id, std::string* shown) {
  *id = ROOT_ID;
  *shown = "/";
  for (const std::string& el : cart_elements(cart)) {
    *shown = cart_child_shown(*shown, el);
    int slot = -1;
    for (const int k : cart_children(mb, *id)) {
      if (cart_name(mb.entries[k]) == el) {
        slot = k;
        break;
      }
    }
    // *shown already includes this element, so on either error it names the one that failed.
    if (slot < 0) return VOL_ERR_NOT_FOUND;
    // A directory's id is its slot plus one: slot 4 is searched as id 5 in the next round.
    if (mb.entries[slot].type != ENTRY_DIR) return VOL_ERR_NOT_DIR;
    *id = static_cast<uint16_t>(slot + 1);
  }
  return VOL_OK;
}

bool host_can_hold(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Depth first, each directory pushed before what is below it. rel carries host bytes for paths,
// shown the form for messages.
int read_dir(const Volume& vol, uint16_t id, const std::string& rel, const std::string& shown,
             PullPlan* plan) {
  const MetaBlock& mb = vol.active;
  std::map<std::string, int> seen;
  for (const int k : cart_children(mb, id)) {
    const std::string name = cart_name(mb.entries[k]);
    const std::string child_shown = cart_child_shown(shown, name);
    if (!host_can_hold(name)) {
      plan->problems.push_back(child_shown + ": a stored name that no folder can hold");
      continue;
    }
    // Of three entries with one name, the first is taken, the second adds the problem and the
    // third is passed over silently.
    if (++seen[name] > 1) {
      if (seen[name] == 2) {
        plan->problems.push_back(child_shown + ": more than one entry of this name");
      }
      continue;
    }
    PullItem item;
    item.rel = rel.empty() ? name : rel + "/" + name;
    item.dir = mb.entries[k].type == ENTRY_DIR;
    if (!item.dir) {
      const int rc = vol_read_entry(&vol, k, &item.data);
      // A bad checksum is noted and the walk goes on, so one run names every such file; other
      // errors end it.
      if (rc == VOL_ERR_CHECKSUM) {
        plan->problems.push_back(child_shown + ": " + vol_strerror(rc));
        continue;
      }
      if (rc != VOL_OK) return rc;
    }
    // Copied first because push_back moves item away, and a reference into items could dangle once
    // the recursion grows the vector.
    const std::string item_rel = item.rel;
    const bool dir = item.dir;
    plan->items.push_back(std::move(item));
    if (dir) {
      const int rc = read_dir(vol, static_cast<uint16_t>(k + 1), item_rel, child_shown, plan);
      if (rc != VOL_OK) return rc;
    }
  }
  return VOL_OK;
}

uint64_t bytes_below(const MetaBlock& mb, uint16_t id) {
  uint64_t n = 0;
  for (const int k : cart_children(mb, id)) {
    const DirEntry& e = mb.entries[k];
    n += e.type == ENTRY_DIR ? bytes_below(mb, static_cast<uint16_t>(k + 1)) : e.size;
  }
  return n;
}

// fd stays the caller's to close. Parents are listed before their children, an order pull_compare
// relies on.
int walk_old(int fd, const std::string& rel, std::vector<PullOld>* old, std::string* failed) {
  std::vector<std::string> names;
  int err = sync_dir_names(fd, &names);
  if (err != 0) {
    *failed = rel;
    return err;
  }
  for (const std::string& n : names) {
    const std::string child = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the names were listed: treated as never there.
      if (errno == ENOENT) continue;
      *failed = child;
      return errno;
    }
    old->push_back({child, st.st_mode & S_IFMT, static_cast<uint64_t>(st.st_size)});
    if (!S_ISDIR(st.st_mode)) continue;
    // O_NOFOLLOW makes the open fail if a link has replaced the directory since fstatat, so the
    // walk stays inside the tree.
    const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      *failed = child;
      return errno;
    }
    err = walk_old(sub, child, old, failed);
    close(sub);
    if (err != 0) return err;
  }
  return 0;
}

// Whether the old file rel below local_fd holds exactly bytes. 0, or errno.
int old_same(int local_fd, const std::string& rel, const std::vector<uint8_t>& bytes,
             bool* same) {
  // O_NONBLOCK keeps the open from waiting if a FIFO now stands where the file was.
  const int fd = openat(local_fd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                   O_CLOEXEC);
  if (fd < 0) return errno;
  // One byte more than expected, so a file that grew shows: for 100 bytes, n reaches 101 and the
  // sizes differ.
  std::vector<uint8_t> got(bytes.size() + 1);
  size_t n = 0;
  int err = 0;
  while (n < got.size()) {
    const ssize_t r = read(fd, got.data() + n, got.size() - n);
    if (r == 0) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errno;
      break;
    }
    n += static_cast<size_t>(r);
  }
  close(fd);
  *same = err == 0 && n == bytes.size() && std::equal(bytes.begin(), bytes.end(), got.begin());
  return err;
}

// Only rel is escaped here, shown goes in as given. "/" is dropped first: "/" and "a" give "/a",
// not "//a".
std::string local_path(const std::string& shown, const std::string& rel) {
  return (shown == "/" ? "" : shown) + "/" + sync_escaped(rel);
}

}  // namespace

// Appends to the plan without clearing it. A bad CART_DIR is both recorded as a problem and
// returned.
int pull_read_cart(const Volume& vol, const char* cart, PullPlan* plan) {
  uint16_t id = ROOT_ID;
  std::string shown;
  const int rc = cart_dir_id(vol.active, cart, &id, &shown);
  if (rc != VOL_OK) {
    plan->problems.push_back(shown + ": " + vol_strerror(rc));
    return rc;
  }
  return read_dir(vol, id, "", shown, plan);
}

// Sums the recorded sizes without reading a file; a path that is not a directory gives 0, as an
// empty one does.
uint64_t pull_cart_bytes(const Volume& vol, const char* cart) {
  uint16_t id = ROOT_ID;
  std::string shown;
  return cart_dir_id(vol.active, cart, &id, &shown) == VOL_OK ? bytes_below(vol.active, id) : 0;
}

// A link at path itself is followed; the walk below it follows none.
int pull_old_tree(const std::string& path, std::vector<PullOld>* old, std::string* failed) {
  old->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *failed = "";
    return errno;
  }
  const int err = walk_old(fd, "", old, failed);
  close(fd);
  return err;
}

int pull_compare(int local_fd, const std::string& shown, bool del, PullPlan* plan,
                 std::string* failed) {
  // Holds pointers into plan->old, which must not change while the map is used.
  std::map<std::string, const PullOld*> old;
  for (const PullOld& o : plan->old) old[o.rel] = &o;
  std::set<std::string> kept;  // old entries the new tree has, of the same kind
  for (PullItem& item : plan->items) {
    const auto it = old.find(item.rel);
    const mode_t want = item.dir ? S_IFDIR : S_IFREG;
    item.listed = true;
    item.verb = item.dir ? SYNC_MADE : SYNC_ADDED;
    // Another kind under the same name is not kept: an old link "a" against a new file "a" counts
    // as a removal and an addition.
    if (it == old.end() || it->second->type != want) continue;
    kept.insert(item.rel);
    if (item.dir) {
      item.listed = false;
      continue;
    }
    bool same = false;
    // Different sizes settle it without opening the old file.
    if (it->second->size == item.data.size()) {
      const int err = old_same(local_fd, item.rel, item.data, &same);
      if (err != 0) {
        *failed = item.rel;
        return err;
      }
    }
    item.listed = !same;
    item.verb = SYNC_REWRITTEN;
  }
  // An old entry goes with the old tree unless the new one has it. Without
  // --delete the topmost of each that goes is refused.
  std::string gone_top;
  for (const PullOld& o : plan->old) {
    if (kept.count(o.rel) != 0) continue;
    // The added "/" keeps siblings apart: with "a", "a/x" and "ab" all going, "a/x" is below "a"
    // but "ab" gets its own line.
    const bool below = !gone_top.empty() && o.rel.compare(0, gone_top.size() + 1, gone_top + "/") == 0;
    if (!below) gone_top = o.rel;
    if (!del && !below) {
      plan->problems.push_back(local_path(shown, o.rel) +
                               ": not on the cartridge (--delete removes it)");
    }
  }
  // Reversing the parent-first list puts "a/x" before "a", so a folder is empty when its turn
  // comes.
  for (auto o = plan->old.rbegin(); o != plan->old.rend(); ++o) {
    if (kept.count(o->rel) == 0) plan->removed.push_back(*o);
  }
  plan->differs = !plan->removed.empty() ||
                  std::any_of(plan->items.begin(), plan->items.end(),
                              [](const PullItem& i) { return i.listed; });
  return 0;
}
