#include "tests/support/unmount_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "tests/support/tied_child.h"

namespace {

constexpr int DAEMON_GRACE_MS = 5000;

// The program name as the shell would find it in PATH, or the name itself.
std::string in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(colon == dirs.npos ? dirs.size() : colon + 1);
  }
  return name;
}

// The watcher itself: waits for the end of the pipe on descriptor 0, that
// is for the death of the process that holds its other end, then unmounts
// and ends the daemon. Only async-signal-safe calls: it is a fork of a
// process that may have threads.
[[noreturn]] void watch(char* const* unmount) {
  pid_t daemon = -1;
  for (;;) {
    pid_t told = -1;
    const ssize_t n = read(0, &told, sizeof told);
    if (n == static_cast<ssize_t>(sizeof told)) {
      daemon = told;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  const pid_t run = fork();
  if (run == 0) {
    execv(unmount[0], unmount);
    _exit(127);
  }
  int status = 0;
  while (run > 0 && waitpid(run, &status, 0) < 0 && errno == EINTR) {
  }
  const timespec tick{0, 10 * 1000000L};
  for (int waited = 0; waited < DAEMON_GRACE_MS && process_running(daemon); waited += 10) {
    nanosleep(&tick, nullptr);
  }
  if (process_running(daemon)) kill(daemon, SIGKILL);
  _exit(0);
}

}  // namespace

UnmountGuard::UnmountGuard(const std::string& dir) {
  const std::string program = in_path("fusermount3");
  std::vector<char*> unmount = {const_cast<char*>(program.c_str()), const_cast<char*>("-u"),
                                const_cast<char*>("-z"), const_cast<char*>("-q"),
                                const_cast<char*>(dir.c_str()), nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    // Out of the test's session: a ^C or a hang-up meant for the test
    // leaves the watcher to do its work.
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(fds[0], 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
      _exit(126);
    }
    close_descriptors_from(3);
    watch(unmount.data());
  }
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  watcher_ = pid;
  pipe_ = fds[1];
}

UnmountGuard::~UnmountGuard() {
  if (watcher_ > 0) {
    // Killed before its pipe closes, so that it never unmounts a folder
    // that may be mounted again by then.
    kill(watcher_, SIGKILL);
    waitpid(watcher_, nullptr, 0);
  }
  if (pipe_ >= 0) close(pipe_);
}

void UnmountGuard::serving(pid_t daemon) {
  if (pipe_ < 0) return;
  while (write(pipe_, &daemon, sizeof daemon) < 0 && errno == EINTR) {
  }
}
