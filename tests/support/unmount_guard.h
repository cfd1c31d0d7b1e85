// A watcher for a FUSE mount that the test process cannot take down with it
// by itself: a daemon in the background is not the test's child, and its own
// fork into the background dropped any death signal it was given.
#pragma once

#include <sys/types.h>

#include <string>

class UnmountGuard {
 public:
  /// Starts a watcher process for the mount point dir (an absolute path).
  /// When this process dies, however it dies, the watcher unmounts dir
  /// (fusermount3 -u -z) and ends the daemon it was told of.
  explicit UnmountGuard(const std::string& dir);
  /// Stops the watcher, which then unmounts nothing.
  ~UnmountGuard();
  UnmountGuard(const UnmountGuard&) = delete;
  UnmountGuard& operator=(const UnmountGuard&) = delete;

  /// Whether the watcher runs.
  bool watching() const { return watcher_ > 0; }
  /// Tells the watcher which process serves the mount: after the unmount it
  /// has 5 s to end by itself, then the watcher kills it.
  void serving(pid_t daemon);
  /// The watcher's pid, or -1.
  pid_t watcher() const { return watcher_; }

 private:
  pid_t watcher_ = -1;
  int pipe_ = -1;  // the write end: held by this process alone (close-on-exec)
};
