// A private session bus and a stand-in notification service on it, for the
// notifier's tests. Both are child processes that die with the test, even
// when it is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// A dbus-daemon of its own, listening on dir/bus (the path a session bus
/// has in XDG_RUNTIME_DIR). Stopped by the destructor.
class SessionBus {
 public:
  explicit SessionBus(const std::string& dir);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  /// The address clients connect to; empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

/// One call the stand-in service got, read back from its record.
struct ServiceCall {
  std::string member;  // Notify, GetCapabilities, ...
  // A Notify call's arguments.
  std::string app;
  std::string replaces;
  std::string icon;
  std::string summary;
  std::string body;
  std::string actions;  // how many action strings
  std::string urgency;  // the hint's value, -1 without it
  std::string timeout;
};

/// The stand-in service on the bus at address, recording to record.
class FakeNotifyd {
 public:
  /// flags: "--hang" (answer nothing), "--markup" (read the body as markup).
  FakeNotifyd(const std::string& address, const std::string& record,
              const std::vector<std::string>& flags = {});
  ~FakeNotifyd();
  FakeNotifyd(const FakeNotifyd&) = delete;
  FakeNotifyd& operator=(const FakeNotifyd&) = delete;

  /// Whether it owns the service's name (waited for in the constructor).
  bool ready() const { return ready_; }
  /// The calls recorded so far, in order.
  std::vector<ServiceCall> calls() const;
  /// Only the Notify calls.
  std::vector<ServiceCall> notifications() const;
  /// Waits up to ms for at least n calls; whether they came.
  bool wait_for_calls(size_t n, int ms) const;

 private:
  pid_t pid_ = -1;
  std::string record_;
  bool ready_ = false;
};

/// Runs argv[0] with argv, its standard output on out_fd (-1: /dev/null) and
/// its standard error on err_fd (-1: this process's), in a child that gets
/// SIGKILL when this thread ends. The child's pid, or -1.
pid_t spawn_child(const std::vector<std::string>& argv, int out_fd, int err_fd = -1);
/// Stops a child with SIGTERM and waits for it.
void stop_child(pid_t pid);
