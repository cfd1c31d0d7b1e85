// A process of the test's own that unmounts, lazily, the folders it was
// told of once the test has gone, however the test ended: it waits for the
// end of a pipe that only the test holds. A FUSE folder whose daemon died
// with the test (its parent-death signal) is not left behind as a dead
// mount.
#pragma once

#include <string>

class MountGuard {
 public:
  MountGuard();
  /// Lets the guard go: it unmounts whatever is still mounted, and is
  /// waited for.
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

  bool running() const { return fd_ >= 0; }
  /// Adds dir (an absolute path) to the folders unmounted at the end.
  void watch(const std::string& dir);

 private:
  int fd_ = -1;    // the folders go down this pipe
  int done_ = -1;  // ends when the guard has done its work
};
