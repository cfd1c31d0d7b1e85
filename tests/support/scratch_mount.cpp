#include "tests/support/scratch_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

// Once per process: mounts made from here on stay out of the machine's own
// mount table, and die with the process should a test not get to unmount.
void private_mounts() {
  static const bool done = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  (void)done;
}

}  // namespace

ScratchMount::ScratchMount(const std::string& dir, size_t bytes) : dir_(dir) {
  private_mounts();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = "cannot mount a tmpfs on " + dir + ": " + std::strerror(errno) +
               " (needs root or CAP_SYS_ADMIN)";
    return;
  }
  mounted_ = true;
}

ScratchMount::~ScratchMount() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

int ScratchMount::make_read_only() {
  if (!mounted_) return -1;
  return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
               nullptr);
}
