#include "tests/service/mount_guard.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// In the guard: the folders, one a line, until the pipe ends; then each
// detached (root may, anyone else asks fusermount3).
[[noreturn]] void guard(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string dir = text.substr(begin, end - begin);
    if (getuid() == 0) {
      umount2(dir.c_str(), MNT_DETACH);
      continue;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("fusermount3", "fusermount3", "-u", "-z", "-q", dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int wstatus = 0;
    if (pid > 0) waitpid(pid, &wstatus, 0);
  }
  _exit(0);
}

}  // namespace

MountGuard::MountGuard() {
  int order[2];
  int done[2];
  if (pipe2(order, O_CLOEXEC) != 0) return;
  if (pipe2(done, O_CLOEXEC) != 0) {
    close(order[0]);
    close(order[1]);
    return;
  }
  // The guard is a grandchild, in a session of its own: one that kills the
  // test with all of its children (ctest at a time-out) leaves it running.
  const pid_t pid = fork();
  if (pid == 0) {
    close(order[1]);
    close(done[0]);
    setsid();
    if (fork() != 0) _exit(0);
    guard(order[0]);  // done[1] stays open until the guard ends
  }
  close(order[0]);
  close(done[1]);
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) {
    close(order[1]);
    close(done[0]);
    return;
  }
  fd_ = order[1];
  done_ = done[0];
}

MountGuard::~MountGuard() {
  if (fd_ >= 0) close(fd_);
  if (done_ < 0) return;
  char c = 0;
  while (read(done_, &c, 1) < 0 && errno == EINTR) {
  }
  close(done_);
}

void MountGuard::watch(const std::string& dir) {
  if (fd_ < 0) return;
  const std::string line = dir + "\n";
  if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd_);
    fd_ = -1;
  }
}
