// One instance of a user unit's service, run the way a user's systemd runs
// it, for the tests of the unit this project installs: the unit's own
// command lines, as the user, each in a process group of its own standing
// in for the unit's control group, their output in one journal file, and a
// stop made as KillMode= and TimeoutStopSec= say. Every process started here
// has SIGKILL as its parent-death signal: it dies with the test.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/service/unit_file.h"

/// The user whose session runs the service.
struct ServiceUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

/// The test's own user; nobody (65534) when the test runs as root, as no
/// desktop session is root's. home is the session's home folder.
ServiceUser service_user(const std::string& home);

/// Starts argv (argv[0] a path) as user in folder cwd, in a process group of
/// its own, with the environment a user manager gives its services (and
/// extra_env's NAME=VALUE settings), standard input /dev/null and standard
/// output and error appended to log. The pid, or -1.
pid_t spawn_as(const ServiceUser& user, const std::vector<std::string>& argv,
               const std::string& cwd, const std::string& log,
               const std::vector<std::string>& extra_env = {});

/// Forks a child that runs fn(arg) as user and exits with its result: the
/// child's pid, or -1.
pid_t fork_as(const ServiceUser& user, int (*fn)(void* arg), void* arg);

/// fork_as, waited for: fn's result (0 to 255), or -1 when the child did not
/// exit normally.
int run_as(const ServiceUser& user, int (*fn)(void* arg), void* arg);

/// Waits up to ms for the child pid: its exit status, 128 + N when signal N
/// ended it, or -1 when it is still running.
int wait_child(pid_t pid, long ms);

/// The live child processes of parent. While a UserService exists the test
/// is its children's subreaper, as systemd is for its services, so whatever
/// they leave running when they end comes back to it, in whatever process
/// group.
std::vector<pid_t> children_of(pid_t parent);

/// One message a service sent to its NOTIFY_SOCKET: the sender and the
/// text (NAME=VALUE lines).
struct ServiceNotice {
  pid_t pid = -1;
  std::string text;
};

/// How one stop of the service went.
struct ServiceStop {
  std::string error;        // what went wrong in the stop itself, or empty
  bool killed = false;      // the daemon outlived TimeoutStopSec= and was killed
  int status = -1;          // the daemon's exit status, as wait_child gives it
  long ms = 0;              // from the first signal to the daemon's end
  std::vector<pid_t> left;  // processes of its group still there after its end
};

class UserService {
 public:
  /// The service of unit (as read from the package unpacked under root) for
  /// instance, run as user. The commands' programs are taken from under root
  /// when the package holds them; device nodes they name under /dev/ are
  /// taken from dev_dir, where the test's emulator stands for the bridge.
  UserService(const UnitFile& unit, const UnitInstance& instance, const ServiceUser& user,
              const std::string& root, const std::string& dev_dir, const std::string& journal);
  /// Kills whatever of the service is still running.
  ~UserService();
  UserService(const UserService&) = delete;
  UserService& operator=(const UserService&) = delete;

  /// ExecStartPre= in order (a failure not marked "-" ends the start), then
  /// ExecStart= in the background: empty, or what went wrong. For
  /// Type=notify the main process gets NOTIFY_SOCKET, a datagram socket of
  /// the test's, and the start waits (TimeoutStartSec=, 90 s by default) for
  /// READY=1 from it, as NotifyAccess=main takes messages from it alone;
  /// at_ready runs the moment that arrives, and what it returns (empty, or
  /// what is wrong then) is the start's error.
  std::string start(const std::function<std::string()>& at_ready = {});
  /// `systemctl --user stop`, and the stop a BindsTo= device's removal
  /// makes: KillSignal= (SIGTERM) sent as KillMode= says, up to
  /// TimeoutStopSec= for the daemon to end and SIGKILL after it, then
  /// stop_post().
  ServiceStop stop();
  /// The end of a stop that timed out: the daemon killed at once with
  /// SIGKILL. stop_post() is left to the caller.
  ServiceStop kill_now();
  /// ExecStopPost= in order: empty, or what went wrong.
  std::string stop_post();

  pid_t main_pid() const { return main_; }
  /// Type=notify: every message the socket got from the main process, in
  /// order, and how many had come when the stop's signal was sent.
  const std::vector<ServiceNotice>& notices() const { return notices_; }
  size_t notices_before_stop() const { return notices_before_stop_; }
  /// The ExecStart= command as run, the test's stand-ins in place.
  const std::vector<std::string>& main_command() const { return main_argv_; }

 private:
  std::string command(const std::string& key, std::vector<std::vector<std::string>>* out,
                      std::vector<bool>* ignore) const;
  std::string run_each(const std::string& key, long timeout_ms);
  ServiceStop end(bool at_once);
  std::string open_notify_socket();
  // Takes the messages waiting on the socket, or waits up to ms for one.
  void take_notices(long ms);

  const UnitFile& unit_;
  UnitInstance instance_;
  ServiceUser user_;
  std::string root_;
  std::string dev_dir_;
  std::string journal_;
  std::vector<std::string> main_argv_;
  pid_t main_ = -1;
  long stop_timeout_ms_ = 90000;
  long start_timeout_ms_ = 90000;
  bool subreaper_ = false;
  bool notify_ = false;         // Type=notify
  int notify_fd_ = -1;          // the NOTIFY_SOCKET the main process gets
  std::string notify_path_;
  std::vector<ServiceNotice> notices_;
  size_t notices_before_stop_ = 0;
};
