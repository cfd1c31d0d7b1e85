/*
 * Runs one service of a parsed unit as a chosen user and ends it the way its settings say.
 * UserService turns each Exec value into an argument list, starts it through spawn_as, and waits
 * for it by polling in wait_child. spawn_as makes each command the leader of its own process
 * group, so the pid kept in main_ is also the group id that the signals, the reaping and the
 * search for leftovers use. start() must succeed in spawning the main process before stop() or
 * kill_now() has anything to end, and both go through end(), which resets main_. For Type=notify,
 * take_notices collects the main process's messages into notices_, which start() scans for
 * readiness.
 */
#include "tests/service/user_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// A user manager's default for a stop and for each command of a start.
constexpr long DEFAULT_TIMEOUT_MS = 90000;

// Monotonic, so a change of the wall clock cannot stretch or cut a deadline. 12 s and 345678901 ns
// give 12345.
long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// 1500 ms becomes 1 s and 500000000 ns, as nanosleep refuses a nanosecond part of a full second or
// more. A signal can end the sleep early; wait_child checks the clock again each round.
void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// In a child: the user's ids, then the parent-death signal (a change of
// ids clears it), and a check that the parent has not gone already.
bool become(const ServiceUser& user, pid_t parent) {
  // The groups go first and the user id last: once setuid has given up root, the process may no
  // longer change its groups.
  if (getuid() == 0 && user.uid != 0 &&
      (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
    return false;
  }
  // The signal is sent only for a parent that dies after the prctl. If it died earlier, getppid()
  // names another process, so parent has to be read before the fork.
  return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

enum class By { PARENT, GROUP };

// The live processes whose parent, or process group, is id.
std::vector<pid_t> processes_by(By field, pid_t id) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Skips the entries that are not processes: "self" converts to 0, and a name with anything
    // after its digits leaves end short of the terminator.
    if (pid <= 0 || *end != '\0') continue;
    // The process may end between readdir and this open. The text is then empty, no ')' is found
    // and the entry is skipped.
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid pgrp ...: comm may hold anything but ends at the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    // For "42 (a) b) S 7 42 ..." the scan starts after the second ')' and reads state S, parent 7
    // and group 42. Zombies are left out, as they have ended and only wait to be reaped.
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
        (field == By::PARENT ? ppid : pgrp) == id && state != 'Z') {
      out.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return out;
}

// Reaps the ended processes of group: the test is their subreaper.
void reap_group(pid_t group) {
  int wstatus = 0;
  // A negative pid means any child in that group. The loop ends at 0, when the children left are
  // still running, or at -1, when there are none, so it never blocks.
  while (waitpid(-group, &wstatus, WNOHANG) > 0) {
  }
}

// A signal as KillSignal= names it (SIGTERM, TERM or 15), or 0.
int signal_number(const std::string& name) {
  static constexpr std::pair<const char*, int> SIGNALS[] = {
      {"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT},
      {"KILL", SIGKILL}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};
  const std::string bare = name.rfind("SIG", 0) == 0 ? name.substr(3) : name;
  for (const auto& [n, sig] : SIGNALS) {
    if (bare == n) return sig;
  }
  char* end = nullptr;
  const long n = std::strtol(name.c_str(), &end, 10);
  // The number is read from the whole name, so "15" gives 15 while "SIG15" stops at its first
  // letter and gives 0. An empty name converts to 0 and is refused too.
  return *end == '\0' && n > 0 && n < 65 ? static_cast<int>(n) : 0;
}

// Whether text (NAME=VALUE lines) holds the line.
bool has_line(const std::string& text, const std::string& line) {
  size_t at = 0;
  // Lines are compared whole, so "READY=10" does not match "READY=1". In "A=1\nREADY=1" the lines
  // start at 0 and 4; the second has no newline and ends at the text's size, 11, after which at is
  // 12 and the loop stops.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (text.compare(at, nl - at, line) == 0) return true;
    at = nl + 1;
  }
  return false;
}

// Whether the child pid has ended, leaving it to be waited for.
bool ended(pid_t pid) {
  // Zeroed because waitid also returns 0 when the child is still running; si_pid then stays 0 and
  // differs from pid. WNOWAIT keeps the exit status for the later wait_child.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

std::vector<pid_t> children_of(pid_t parent) { return processes_by(By::PARENT, parent); }

ServiceUser service_user(const std::string& home) {
  ServiceUser u;
  u.home = home;
  if (getuid() == 0) {
    u.uid = 65534;
    u.gid = 65534;
    u.name = "nobody";
  } else {
    u.uid = getuid();
    u.gid = getgid();
    const passwd* pw = getpwuid(u.uid);
    // A uid without a passwd entry, as containers often have, gets its number as its name.
    u.name = pw != nullptr ? pw->pw_name : std::to_string(u.uid);
  }
  return u;
}

pid_t spawn_as(const ServiceUser& user, const std::vector<std::string>& argv,
               const std::string& cwd, const std::string& log,
               const std::vector<std::string>& extra_env) {
  std::vector<std::string> env = {"HOME=" + user.home, "USER=" + user.name,
                                  "LOGNAME=" + user.name,
                                  "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // A sanitizer build's programs take their options from the environment.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  // args and envp only point into the strings of argv and env, so env must be complete before envp
  // is built: a later push_back could move the strings.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    // Opened before become(), so the log needs to be writable by the test and not by the user. The
    // chdir comes after it, so cwd must be reachable by the user.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
    if (!become(user, parent) || chdir(cwd.c_str()) != 0) _exit(126);
    // execve returns only on failure. Status 127 then means the program could not be run, and 126
    // that the child's setup failed before it.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // on both sides: the group exists before either goes on
  return pid;
}

pid_t fork_as(const ServiceUser& user, int (*fn)(void* arg), void* arg) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!become(user, parent)) _exit(126);
    // _exit leaves the parent's exit handlers and copied stdio buffers alone. Only the low byte
    // survives: 256 is seen as 0 and -1 as 255.
    _exit(fn(arg) & 0xff);
  }
  return pid;
}

int run_as(const ServiceUser& user, int (*fn)(void* arg), void* arg) {
  const pid_t pid = fork_as(user, fn, arg);
  if (pid < 0) return -1;
  int wstatus = 0;
  // Waits without a time limit. An end by a signal gives -1 here, where wait_child would give 128
  // + N.
  if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

int wait_child(pid_t pid, long ms) {
  const long deadline = now_ms() + ms;
  for (;;) {
    int wstatus = 0;
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      // Reaching this reaps the child, so its pid must not be waited for again. An end by SIGKILL
      // (9) gives 137.
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    // A failed wait, such as for a pid that is no child, gives the same -1 as a time-out. With ms
    // at 0 the child is still checked once before the deadline is.
    if (done < 0 && errno != EINTR) return -1;
    if (now_ms() >= deadline) return -1;
    sleep_ms(2);
  }
}

UserService::UserService(const UnitFile& unit, const UnitInstance& instance,
                         const ServiceUser& user, const std::string& root,
                         const std::string& dev_dir, const std::string& journal)
    : unit_(unit),
      instance_(instance),
      user_(user),
      root_(root),
      dev_dir_(dev_dir),
      journal_(journal) {
  const std::vector<std::string> timeout = unit_values(unit_, "Service", "TimeoutStopSec");
  // The last assignment wins. A span that cannot be read is stored as -1, and start() refuses to
  // run with it.
  stop_timeout_ms_ = timeout.empty() ? DEFAULT_TIMEOUT_MS : unit_timespan_ms(timeout.back());
  const std::vector<std::string> start_timeout = unit_values(unit_, "Service", "TimeoutStartSec");
  start_timeout_ms_ =
      start_timeout.empty() ? DEFAULT_TIMEOUT_MS : unit_timespan_ms(start_timeout.back());
  // As systemd is for its services: what the service leaves running when
  // its processes end comes back to the test.
  subreaper_ = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

UserService::~UserService() {
  // main_ is positive only while a spawned main process has not been through end(). The whole
  // group is killed, whatever KillMode= says, and the main process is reaped before the rest.
  if (main_ > 0) {
    kill(-main_, SIGKILL);
    wait_child(main_, 5000);
    reap_group(main_);
  }
  if (subreaper_) prctl(PR_SET_CHILD_SUBREAPER, 0);
  if (notify_fd_ >= 0) {
    close(notify_fd_);
    unlink(notify_path_.c_str());
  }
}

std::string UserService::open_notify_socket() {
  notify_path_ = journal_ + ".notify";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminator, which the copy below includes: with Linux's 108 bytes,
  // 107 characters are the longest that fit.
  if (notify_path_.size() >= sizeof addr.sun_path) return "the socket's path is too long";
  std::memcpy(addr.sun_path, notify_path_.c_str(), notify_path_.size() + 1);
  // bind fails when the path exists, so a socket file left by an earlier run has to go first.
  unlink(notify_path_.c_str());
  notify_fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // As the manager does: each message with its sender's credentials.
  if (notify_fd_ < 0 || setsockopt(notify_fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(notify_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(notify_path_.c_str(), 0666) != 0) {
    return "cannot make the NOTIFY_SOCKET " + notify_path_ + ": " + std::strerror(errno);
  }
  return "";
}

void UserService::take_notices(long ms) {
  pollfd p{notify_fd_, POLLIN, 0};
  // Only the first message is waited for; the loop then empties the queue without blocking until
  // recvmsg has nothing more to give.
  if (poll(&p, 1, static_cast<int>(ms)) <= 0) return;
  for (;;) {
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{text, sizeof text - 1};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(notify_fd_, &msg, MSG_DONTWAIT);
    if (n < 0) return;
    ServiceNotice notice;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        notice.pid = cred.pid;
      }
    }
    // NotifyAccess=main, the default: the main process's messages alone count.
    if (notice.pid != main_) continue;
    // The length comes from recvmsg, so the text needs no terminator. A datagram longer than 4095
    // bytes is cut there.
    notice.text.assign(text, static_cast<size_t>(n));
    notices_.push_back(notice);
  }
}

std::string UserService::command(const std::string& key,
                                 std::vector<std::vector<std::string>>* out,
                                 std::vector<bool>* ignore) const {
  for (const std::string& value : unit_values(unit_, "Service", key)) {
    UnitCommand c;
    std::string error;
    if (!unit_command(value, instance_, &c, &error)) return key + "=" + value + ": " + error;
    // The installed system, as the test has it: the package's programs
    // where the package holds them, the emulator's node for the bridge's.
    struct stat st {};
    // With root "/tmp/pkg", "/usr/bin/tool" becomes "/tmp/pkg/usr/bin/tool" if that exists;
    // otherwise the path stays and names the host's own program.
    if (stat((root_ + c.argv[0]).c_str(), &st) == 0) c.argv[0] = root_ + c.argv[0];
    for (size_t i = 1; i < c.argv.size(); ++i) {
      // substr(4) keeps the slash: "/dev/x" under "/tmp/dev" becomes "/tmp/dev/x". Only a word
      // that begins with /dev/ is changed, not one such as "--port=/dev/x".
      if (c.argv[i].rfind("/dev/", 0) == 0) c.argv[i] = dev_dir_ + c.argv[i].substr(4);
    }
    // out and ignore grow together, so one index serves both in run_each.
    out->push_back(c.argv);
    ignore->push_back(c.ignore_failure);
  }
  return "";
}

std::string UserService::run_each(const std::string& key, long timeout_ms) {
  std::vector<std::vector<std::string>> commands;
  std::vector<bool> ignore;
  std::string error = command(key, &commands, &ignore);
  // Every line has been parsed by now, so an error in the last one stops the first from running.
  if (!error.empty()) return error;
  for (size_t i = 0; i < commands.size(); ++i) {
    const pid_t pid = spawn_as(user_, commands[i], user_.home, journal_);
    if (pid < 0) return key + ": cannot start " + commands[i][0];
    const int status = wait_child(pid, timeout_ms);
    if (status < 0) {
      // The child leads its group, so this also reaches what it started there. A time-out is an
      // error even for a command marked "-", whose mark only excuses a bad status.
      kill(-pid, SIGKILL);
      wait_child(pid, 5000);
      return key + ": " + commands[i][0] + " still runs after " + std::to_string(timeout_ms) +
             " ms";
    }
    reap_group(pid);
    if (status != 0 && !ignore[i]) {
      return key + ": " + commands[i][0] + " failed with status " + std::to_string(status);
    }
  }
  return "";
}

std::string UserService::start(const std::function<std::string()>& at_ready) {
  if (!subreaper_) return "the test cannot be its children's subreaper";
  // The settings are checked before any command runs, so a unit the test cannot model leaves
  // nothing behind.
  if (stop_timeout_ms_ < 0) return "TimeoutStopSec= is not a time span the test reads";
  if (start_timeout_ms_ < 0) return "TimeoutStartSec= is not a time span the test reads";
  const std::vector<std::string> type = unit_values(unit_, "Service", "Type");
  notify_ = !type.empty() && type.back() == "notify";
  if (!type.empty() && type.back() != "exec" && type.back() != "simple" && !notify_) {
    return "Type=" + type.back() + " is not a type the test runs";
  }
  const std::vector<std::string> access = unit_values(unit_, "Service", "NotifyAccess");
  if (!access.empty() && access.back() != "main") {
    return "NotifyAccess=" + access.back() + " is not an access the test models";
  }
  std::string error = run_each("ExecStartPre", DEFAULT_TIMEOUT_MS);
  if (!error.empty()) return error;
  std::vector<std::vector<std::string>> commands;
  std::vector<bool> ignore;
  error = command("ExecStart", &commands, &ignore);
  if (!error.empty()) return error;
  if (commands.size() != 1) return "not one ExecStart= line";
  main_argv_ = commands[0];
  std::vector<std::string> env;
  if (notify_) {
    if (notify_fd_ < 0) error = open_notify_socket();
    if (!error.empty()) return error;
    env.push_back("NOTIFY_SOCKET=" + notify_path_);
  }
  main_ = spawn_as(user_, main_argv_, user_.home, journal_, env);
  if (main_ <= 0) return "cannot start " + main_argv_[0];
  // Without notify, success means only that the fork worked. A program that cannot be run shows up
  // later, as status 127 from the stop.
  if (!notify_) return "";
  // The unit is started when READY=1 comes, and fails when the main
  // process ends or the time runs out first.
  const long deadline = now_ms() + start_timeout_ms_;
  // seen lives across the rounds, so each message is looked at once. The errors below leave main_
  // set, and kill_now() or the destructor can still end the process.
  for (size_t seen = 0;;) {
    take_notices(20);
    for (; seen < notices_.size(); ++seen) {
      if (has_line(notices_[seen].text, "READY=1")) return at_ready ? at_ready() : "";
    }
    if (ended(main_)) return "the main process ended before READY=1";
    if (now_ms() >= deadline) {
      return "no READY=1 within " + std::to_string(start_timeout_ms_) + " ms";
    }
  }
}

ServiceStop UserService::stop() {
  ServiceStop r = end(false);
  // Running into the time-out sets killed, not error, so ExecStopPost= still runs after a daemon
  // that had to be killed.
  if (r.error.empty()) r.error = stop_post();
  return r;
}

ServiceStop UserService::kill_now() { return end(true); }

std::string UserService::stop_post() { return run_each("ExecStopPost", stop_timeout_ms_); }

ServiceStop UserService::end(bool at_once) {
  ServiceStop r;
  if (main_ <= 0) {
    r.error = "the service is not running";
    return r;
  }
  const std::vector<std::string> mode_values = unit_values(unit_, "Service", "KillMode");
  const std::string mode = mode_values.empty() ? "control-group" : mode_values.back();
  if (mode != "control-group" && mode != "mixed" && mode != "process") {
    r.error = "KillMode=" + mode + " is not a mode the test models";
    return r;
  }
  int term_signal = SIGTERM;
  const std::vector<std::string> signal_values = unit_values(unit_, "Service", "KillSignal");
  if (!signal_values.empty()) {
    term_signal = signal_number(signal_values.back());
    if (term_signal <= 0) {
      r.error = "KillSignal=" + signal_values.back() + " is not a signal the test knows";
      return r;
    }
  }
  // control-group signals every process of the unit, mixed and process
  // only the daemon; the SIGKILL after the time-out reaches the whole
  // group except under process.
  const pid_t term_target = mode == "control-group" ? -main_ : main_;
  // For main_ 1234, control-group uses -1234 for both signals, mixed 1234 and then -1234, process
  // 1234 for both.
  const pid_t kill_target = mode == "process" ? main_ : -main_;
  if (notify_) {
    // Empties the socket before the signal goes out, so that messages from index
    // notices_before_stop_ on were read after this point.
    take_notices(0);
    notices_before_stop_ = notices_.size();
  }
  const long start = now_ms();
  if (at_once) {
    kill(kill_target, SIGKILL);
    r.killed = true;
    r.status = wait_child(main_, 5000);
  } else {
    kill(term_target, term_signal);
    r.status = wait_child(main_, stop_timeout_ms_);
    // Negative means the daemon outlasted the time-out. The second wait then replaces the status,
    // usually with 137, and ms below includes it.
    if (r.status < 0) {
      r.killed = true;
      kill(kill_target, SIGKILL);
      r.status = wait_child(main_, 5000);
    }
  }
  r.ms = now_ms() - start;
  // What the daemon sent before its end is waiting on the socket.
  if (notify_) take_notices(0);
  reap_group(main_);
  // Taken before the SIGKILL below, so the caller sees what outlived the daemon. The group id
  // stays in use while any member lives, even with its leader reaped.
  r.left = processes_by(By::GROUP, main_);
  // What systemd would kill once the daemon has gone.
  if (!r.left.empty()) {
    kill(-main_, SIGKILL);
    // reap_group does not wait, so the killed processes get a moment to end first.
    sleep_ms(50);
    reap_group(main_);
  }
  // The kernel may give the pid to another process now; with -1, neither a second stop nor the
  // destructor signals it.
  main_ = -1;
  return r;
}
