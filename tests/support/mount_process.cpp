#include "tests/support/mount_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/run.h"
#include "tests/support/tied_child.h"

namespace {

// A sanitizer build on a loaded machine can take seconds to come up.
constexpr int WAIT_MS = 20000;
// How long a daemon may take to end once told to (its last commits go over
// a slow bridge), and what wait_daemon answers when it took longer.
constexpr int DAEMON_END_MS = 60000;
constexpr int DAEMON_KILLED = -2;

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

// mountinfo writes a space, tab, newline or backslash in a path as \ooo.
std::string mountinfo_unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The NUL-separated arguments of process pid, or empty.
std::vector<std::string> arguments_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

#ifdef QUIVET_MOUNT_BIN
// The quivet-mount process of this build that serves the mount point dir,
// found among all processes (a daemon in the background is nobody's child
// here), or -1.
pid_t mount_daemon_of(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> args = arguments_of(name);
    if (args.size() >= 2 && args.front() == QUIVET_MOUNT_BIN && args.back() == dir) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return -1;
}

// The daemon's environment: the test's own but for the session bus, which
// the daemon would find through DBUS_SESSION_BUS_ADDRESS or else as
// XDG_RUNTIME_DIR/bus: the first is left out, the second is runtime_dir, an
// empty folder. Then each entry of extra, in place of the one it names.
std::vector<std::string> daemon_environment(const std::string& runtime_dir,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.push_back(*e);
  // NAME=VALUE sets NAME; NAME alone unsets it.
  const auto set = [&out](const std::string& entry) {
    const size_t eq = entry.find('=');
    const std::string name = eq == std::string::npos ? entry + "=" : entry.substr(0, eq + 1);
    std::erase_if(out, [&name](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    if (eq != std::string::npos) out.push_back(entry);
  };
  set("DBUS_SESSION_BUS_ADDRESS");
  set("XDG_RUNTIME_DIR=" + runtime_dir);
  for (const std::string& e : extra) set(e);
  return out;
}
#endif

}  // namespace

std::string fuse_unavailable_reason() {
#ifndef QUIVET_MOUNT_BIN
  return "quivet-mount is not built (QUIVET_MOUNT=OFF)";
#else
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fd);
  if (run_program("sh", {"-c", "command -v fusermount3"}).status != 0) {
    return "fusermount3 is not installed (Debian package fuse3)";
  }
  return "";
#endif
}

bool is_mount_point(const std::string& path) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    if (fields >> id >> parent >> dev >> root >> point && mountinfo_unescape(point) == path) {
      return true;
    }
  }
  return false;
}

MountProcess::MountProcess(const std::vector<std::string>& args, const std::string& dir,
                           bool background, const std::string& log_file,
                           const std::vector<std::string>& env)
    : log_(log_file.empty() ? dir + ".log" : log_file), background_(background) {
#ifdef QUIVET_MOUNT_BIN
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  dir_ = std::filesystem::canonical(dir, ec).string();
  if (!dir_.empty()) {
    runtime_ = dir_ + ".runtime";
    mkdir(runtime_.c_str(), 0700);
  }
  const std::vector<std::string> environment = daemon_environment(runtime_, env);
  std::vector<std::string> all = {QUIVET_MOUNT_BIN};
  if (!background) all.push_back("-f");
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(dir_);
  // A daemon in the background takes no death signal along: a watcher
  // unmounts for it, and is there before anything can be mounted.
  if (background_) guard_ = std::make_unique<UnmountGuard>(dir_);
  const pid_t pid = spawn_tied(all, SIGTERM, "", log_, &environment);
  if (pid < 0) {
    failure_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  pid_ = pid;
  const auto logged = [this] { return log(); };
  if (background_) {
    // The starting process returns once the folder is mounted.
    const int status = wait_daemon();
    mounted_ = status == 0 && is_mount_point(dir_);
    if (!mounted_) failure_ = "exit status " + std::to_string(status) + ": " + logged();
    background_pid_ = mount_daemon_of(dir_);
    guard_->serving(background_pid_);
    return;
  }
  for (int waited = 0; waited < WAIT_MS; waited += 5) {
    if (is_mount_point(dir_)) {
      mounted_ = true;
      return;
    }
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      pid_ = -1;
      failure_ = "exited (wait status " + std::to_string(wstatus) + ") before mounting: " +
                 logged();
      return;
    }
    sleep_ms(5);
  }
  failure_ = "not mounted after " + std::to_string(WAIT_MS / 1000) + " s: " + logged();
#else
  (void)dir;
  failure_ = "quivet-mount is not built";
#endif
}

MountProcess::~MountProcess() {
  if (mounted_) clear_mount();
  if (testing::Test::HasFailure()) keep_log();
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    wait_daemon();
  }
  for (int waited = 0; waited < 5000 && process_running(background_pid_); waited += 5) sleep_ms(5);
  if (process_running(background_pid_)) kill(background_pid_, SIGKILL);
  if (!runtime_.empty()) rmdir(runtime_.c_str());
}

int MountProcess::wait_daemon() {
  // Bounded, so that a daemon that never ends fails its test, with its
  // log, instead of holding the suite until the test's own timeout.
  int wstatus = 0;
  pid_t done = 0;
  for (int waited = 0; done == 0 && waited < DAEMON_END_MS; waited += 5) {
    done = waitpid(pid_, &wstatus, WNOHANG);
    if (done == 0) sleep_ms(5);
  }
  if (done == 0) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGKILL);
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    return DAEMON_KILLED;
  }
  pid_ = -1;
  return done > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

void MountProcess::clear_mount() {
  if (run_program("fusermount3", {"-u", "-q", dir_}).status != 0) {
    run_program("umount", {"-l", dir_});
  }
  mounted_ = is_mount_point(dir_);
}

std::string MountProcess::log() const {
  const std::vector<uint8_t> text = read_bytes(log_);
  return std::string(text.begin(), text.end());
}

DaemonEnd MountProcess::ended(int status, const std::string& how) const {
  if (status == DAEMON_KILLED) {
    return DaemonEnd{-1, "did not end within " + std::to_string(DAEMON_END_MS / 1000) +
                             " s; killed",
                     log()};
  }
  return DaemonEnd{status, how, log()};
}

// Kept under TMPDIR with the test's name, as the test's own folder is about
// to go; an empty log is not worth a file.
void MountProcess::keep_log() const {
  if (log().empty()) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                     : "test";
  std::replace(name.begin(), name.end(), '/', '_');
  const char* base = std::getenv("TMPDIR");
  std::string kept = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                     "/quivet-mount-" + name + "-XXXXXX.log";
  const int fd = mkstemps(kept.data(), 4);
  if (fd < 0) return;
  close(fd);
  std::error_code ec;
  std::filesystem::copy_file(log_, kept, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::cout << "quivet-mount's log of the failed test is kept in " << kept << "\n";
}

DaemonEnd MountProcess::unmount() {
  const RunResult run = run_program("fusermount3", {"-u", dir_});
  if (run.status != 0) {
    return ended(-1, "fusermount3 -u exited with " + std::to_string(run.status) + ": " + run.err);
  }
  mounted_ = false;
  if (background_) {
    // The daemon is not our child: it is gone once the medium is free again.
    return ended(0);
  }
  if (pid_ <= 0) return ended(-1, "no daemon to wait for");
  return ended(wait_daemon());
}

DaemonEnd MountProcess::signal(int sig) {
  if (pid_ <= 0) return ended(-1, "no daemon to signal");
  kill(pid_, sig);
  return wait_end();
}

DaemonEnd MountProcess::wait_end() {
  if (pid_ <= 0) return ended(-1, "no daemon to wait for");
  const int status = wait_daemon();
  if (is_mount_point(dir_)) {
    clear_mount();
  } else {
    mounted_ = false;
  }
  return ended(status);
}

std::ostream& operator<<(std::ostream& out, const DaemonEnd& end) {
  out << "exit status " << end.status;
  if (!end.how.empty()) out << " (" << end.how << ")";
  return out << "; the daemon's log:\n" << (end.log.empty() ? "(empty)\n" : end.log);
}

int write_in_one(const std::string& path, const std::vector<uint8_t>& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    const int err = errno;
    close(fd);
    return err;
  }
  return close(fd) == 0 ? 0 : errno;
}
