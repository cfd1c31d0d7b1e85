/*
 * Turns the folder argument into a resolved absolute path, its parent and its name, or prints why
 * it is refused. An existing folder is resolved whole; for a missing one only the parent is, and
 * the name is appended. The refusals then test the resolved path, so a link or ".." cannot
 * disguise the root or the folder of the image.
 */
#include "sync/pull_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sync/escape.h"
#include "sync/say.h"

namespace {

// realpath allocates its result with malloc, so it must go back through free, not delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// realpath into a string: 0, or errno.
int resolve(const std::string& path, std::string* out) {
  const std::unique_ptr<char, FreeDeleter> r(realpath(path.c_str(), nullptr));
  if (!r) return errno;
  *out = r.get();
  return 0;
}

// Whether the folder at path is the root of a mount: the kernel says so, or
// it lies on another device than its parent.
bool is_mount_point(const std::string& path, const std::string& parent) {
  struct statx sx {};
  // The mask says whether the kernel reports this attribute at all; without it a clear bit proves
  // nothing and the device test decides. A bind mount within one filesystem shares its parent's
  // device, so only statx reveals it.
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
      (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
  struct stat here {};
  struct stat up {};
  if (stat(path.c_str(), &here) != 0 || stat(parent.c_str(), &up) != 0) return false;
  // Equal inodes on one device mean the folder is its own parent, as "/" is.
  return here.st_dev != up.st_dev || here.st_ino == up.st_ino;
}

// path must contain a slash: "/a" gives "/" and "a", "/a/b" gives "/a" and "b".
void split(const std::string& path, std::string* parent, std::string* name) {
  const size_t slash = path.rfind('/');
  *parent = slash == 0 ? "/" : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

}  // namespace

int pull_target(const char* local, const char* image, PullTarget* out) {
  *out = PullTarget{};
  std::string given = local;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const std::string shown = sync_escaped(given);
  struct stat st {};
  // lstat also finds a dangling link, which then fails to resolve instead of passing for a folder
  // yet to be made.
  if (lstat(given.c_str(), &st) == 0) {
    const int err = resolve(given, &out->path);
    if (err != 0) {
      sync_error("cannot resolve %s: %s", shown.c_str(), std::strerror(err));
      return 1;
    }
    if (stat(out->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      sync_error("%s: not a directory", shown.c_str());
      return 1;
    }
    out->exists = true;
    // st was refilled from the resolved path, so this is the folder's mode, not a link's.
    out->mode = st.st_mode & 07777;
  } else if (errno == ENOENT) {
    // Not there yet: its parent must be.
    std::string parent;
    std::string name;
    // "./" gives a bare name the slash split needs: "new" becomes "." and "new".
    split(given[0] == '/' ? given : "./" + given, &parent, &name);
    std::string resolved;
    const int err = resolve(parent, &resolved);
    if (err != 0) {
      sync_error("cannot resolve %s: %s", sync_escaped(parent).c_str(), std::strerror(err));
      return 1;
    }
    out->path = (resolved == "/" ? "" : resolved) + "/" + name;
  } else {
    sync_error("cannot resolve %s: %s", shown.c_str(), std::strerror(errno));
    return 1;
  }
  if (out->path == "/") {
    sync_error("/: the root folder is never replaced");
    return 1;
  }
  split(out->path, &out->parent, &out->name);
  if (out->exists && is_mount_point(out->path, out->parent)) {
    sync_error("%s: is a mount point", shown.c_str());
    return 1;
  }
  std::string image_path;
  // The trailing "/" limits the match to paths inside the folder: "/a" holds "/a/disk" but not
  // "/ab/disk".
  if (image != nullptr && resolve(image, &image_path) == 0 &&
      image_path.compare(0, out->path.size() + 1, out->path + "/") == 0) {
    sync_error("%s: holds the image in use", shown.c_str());
    return 1;
  }
  return 0;
}
