#include "tests/support/tied_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The descriptor for one standard stream of the child: path opened for
// appending, or /dev/null. Async-signal-safe.
int stream_to(const char* path) {
  int fd = path[0] != '\0' ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
  if (fd < 0) fd = open("/dev/null", O_WRONLY);
  return fd;
}

}  // namespace

void close_descriptors_from(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
#endif
  rlimit lim{};
  const long top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(lim.rlim_cur)
                       : 65536;
  for (long fd = first; fd < top; ++fd) close(static_cast<int>(fd));
}

pid_t spawn_tied(const std::vector<std::string>& args, int death_signal,
                 const std::string& out_path, const std::string& err_path,
                 const std::vector<std::string>* env) {
  if (args.empty()) return -1;
  // Everything the child needs is made before the fork: after it, a
  // process with threads may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env != nullptr) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;

  if (prctl(PR_SET_PDEATHSIG, death_signal) != 0) _exit(126);
  // The caller may have died before the death signal was set: then no
  // signal comes, and the child is another's already.
  if (getppid() != parent) _exit(126);
  const int in = open("/dev/null", O_RDONLY);
  const int out = stream_to(out_path.c_str());
  const int err = stream_to(err_path.c_str());
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    _exit(126);
  }
  close_descriptors_from(3);
  if (env != nullptr) {
    execve(argv[0], argv.data(), envp.data());
  } else {
    execv(argv[0], argv.data());
  }
  _exit(127);
}

bool process_running(pid_t pid) {
  if (pid <= 0) return false;
  // "/proc/PID/stat", put together by hand: no formatting call is safe here.
  char digits[16];
  int count = 0;
  for (long v = pid; v > 0; v /= 10) digits[count++] = static_cast<char>('0' + v % 10);
  char path[48] = "/proc/";
  int at = 6;
  while (count > 0) path[at++] = digits[--count];
  for (const char* tail = "/stat"; *tail != '\0'; ++tail) path[at++] = *tail;
  path[at] = '\0';
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // "pid (comm) S ...": the state follows the last ')', as comm may hold one.
  const char* state = nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ')') state = p;
  }
  return state == nullptr || (state[1] != '\0' && state[2] != 'Z' && state[2] != 'X');
}
