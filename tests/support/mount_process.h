// The quivet-mount program of this build serving a folder for real, for the
// tests that mount through FUSE. Every path out of a test unmounts, a test
// that dies of a signal included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/unmount_guard.h"

/// Why FUSE cannot mount on this machine (no quivet-mount built, no
/// /dev/fuse that opens, no fusermount3), or empty when it can.
std::string fuse_unavailable_reason();

/// Whether a file system is mounted at path (an absolute path without "..").
bool is_mount_point(const std::string& path);

/// Writes data to path (created or truncated) with one open, one write and
/// one close, as a program that checks every call does: the errno of the
/// first call that failed, or 0.
int write_in_one(const std::string& path, const std::vector<uint8_t>& data);

/// How a daemon ended, with its log as it stood then: compared with an exit
/// status, as in EXPECT_EQ(m.unmount(), 0), a mismatch prints the log in the
/// failure message.
struct DaemonEnd {
  int status = -1;  // the exit status, or -1 (ended by a signal, or not ended)
  std::string how;  // why there is no status: the failed unmount's own words
  std::string log;  // the daemon's standard error

  friend bool operator==(const DaemonEnd& end, int status) { return end.status == status; }
};
std::ostream& operator<<(std::ostream& out, const DaemonEnd& end);

class MountProcess {
 public:
  /// Runs quivet-mount with args, then the mount point dir (made when
  /// missing), in the foreground (-f) unless background is set; its
  /// standard error goes to log_file (by default dir + ".log"). mounted()
  /// tells whether the folder came up within 20 seconds; failure() why not.
  /// Should the test process die, a daemon in the foreground gets SIGTERM,
  /// on which it unmounts; one in the background is unmounted and ended by
  /// an UnmountGuard.
  /// The daemon gets the test's environment without a session bus: no
  /// DBUS_SESSION_BUS_ADDRESS, and XDG_RUNTIME_DIR an empty folder made for
  /// it (dir + ".runtime"), so that its desktop notices never reach the
  /// desktop of whoever runs the tests. env is applied over that, each
  /// NAME=VALUE setting NAME and NAME alone unsetting it: a test that wants
  /// a bus names one there.
  MountProcess(const std::vector<std::string>& args, const std::string& dir,
               bool background = false, const std::string& log_file = "",
               const std::vector<std::string>& env = {});
  /// Unmounts if still mounted, and ends the daemon (one in the background
  /// has 5 s to end by itself once unmounted). When the test has failed,
  /// the daemon's log is copied out of the test's folder, which goes with
  /// the test, and the copy named on standard output.
  ~MountProcess();
  MountProcess(const MountProcess&) = delete;
  MountProcess& operator=(const MountProcess&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& failure() const { return failure_; }
  const std::string& dir() const { return dir_; }
  /// The daemon serving the folder, or -1.
  pid_t daemon_pid() const { return background_ ? background_pid_ : pid_; }
  /// The watcher of a daemon in the background, or -1.
  pid_t guard_pid() const { return guard_ ? guard_->watcher() : -1; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  /// fusermount3 -u, then waits for the daemon: its exit status, or -1
  /// (the unmount failed, or a signal ended it).
  DaemonEnd unmount();
  /// Sends sig to a foreground daemon and waits for it: its exit status, or
  /// -1 when the signal ended it. A dead daemon's mount is cleared.
  DaemonEnd signal(int sig);
  /// Waits for a foreground daemon told to end some other way (a signal the
  /// test sent itself), sending nothing: a signal that reaches a sanitizer
  /// build as it exits can meet its leak checker's tracer, and both then
  /// wait for ever. Its exit status, as signal gives it.
  DaemonEnd wait_end();
  /// What the daemon has written to its standard error so far.
  std::string log() const;

 private:
  void clear_mount();
  int wait_daemon();
  DaemonEnd ended(int status, const std::string& how = "") const;
  void keep_log() const;

  std::string dir_;
  std::string log_;
  std::string runtime_;  // the daemon's empty XDG_RUNTIME_DIR
  std::string failure_;
  pid_t pid_ = -1;             // the foreground daemon, or the starter of one in the background
  pid_t background_pid_ = -1;  // the daemon in the background, which is not our child
  std::unique_ptr<UnmountGuard> guard_;
  bool background_ = false;
  bool mounted_ = false;
};
