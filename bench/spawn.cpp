/*
 * Starts child programs in three ways: run and timed to the end, traced to read peak memory at the
 * exit, or left running with output on a pipe. The first goes through bench_reap, which waits and
 * turns the kernel's usage figures into a BenchRun; the traced one has its own wait loop. A piped
 * child is not waited for, so the caller must reap the pid and close the descriptor.
 */
#include "bench/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

int64_t bench_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

int bench_exit_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // Death by signal 9 gives 137, the same value as an ordinary exit with 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Peak resident set of a live process, in KiB, or -1.
long bench_vm_hwm(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

int bench_reap(pid_t pid, int64_t start, BenchRun* out) {
  int raw = 0;
  rusage ru{};
  pid_t got = -1;
  do {
    got = wait4(pid, &raw, 0, &ru);
  } while (got < 0 && errno == EINTR);
  const int64_t end = bench_now_ns();
  if (got != pid) return -1;
  out->wall_ns = end - start;
  // Seconds and microseconds are summed apart: 0.25 s user and 0.05 s system make 300000
  // microseconds, hence 300000000 ns.
  out->cpu_ns = (static_cast<int64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
                (static_cast<int64_t>(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
  out->maxrss_kib = ru.ru_maxrss;
  out->status = bench_exit_status(raw);
  return 0;
}

}  // namespace

int bench_spawn(const char* const* argv, const char* out_path, BenchRun* out) {
  const char* sink = out_path != nullptr ? out_path : "/dev/null";
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return -1;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, sink, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child performs the actions in this order, so standard error reaches the sink only because
  // descriptor 1 is already open on it.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);

  const int64_t start = bench_now_ns();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;

  return bench_reap(pid, start, out);
}

int bench_spawn_peak(const char* const* argv, BenchRun* out) {
  const int64_t start = bench_now_ns();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    const int null_out = open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) _exit(127);
    dup2(null_in, 0);
    dup2(null_out, 1);
    dup2(null_out, 2);
    // Being traced makes the exec below stop with SIGTRAP, which lets the parent set its options
    // before the program runs.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(argv[0], const_cast<char* const*>(argv));
    // _exit leaves alone the stdio buffers copied by the fork, which exit would write out a second
    // time.
    _exit(127);
  }
  // The first stop follows the exec; the next one is the exit, where the
  // program's memory is still there to be read.
  long peak = -1;
  int raw = 0;
  while (waitpid(pid, &raw, 0) == pid && WIFSTOPPED(raw)) {
    int deliver = 0;
    // The exit event also shows SIGTRAP as its stop signal, so it must be tested before the plain
    // case. Other signals are passed on to the child; a plain SIGTRAP is not.
    if (raw >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = bench_vm_hwm(pid);
    } else if (WSTOPSIG(raw) == SIGTRAP) {
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    } else {
      deliver = WSTOPSIG(raw);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  out->wall_ns = bench_now_ns() - start;
  out->maxrss_kib = peak;
  out->status = bench_exit_status(raw);
  // After a failed exec no exit event came, so peak is still -1. cpu_ns is not filled in here.
  return peak < 0 ? -1 : 0;
}

pid_t bench_spawn_piped(const char* const* argv, int* out_fd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With this copy closed, the reader sees end of file once the child is gone. O_CLOEXEC drops the
  // original pipe descriptors at the exec, while the duplicate on descriptor 1 survives it.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  *out_fd = fds[0];
  return pid;
}
