// Running one child program and measuring it: wall time, peak memory, status.
#pragma once

#include <sys/types.h>

#include <cstdint>

/// What one finished child cost.
struct BenchRun {
  int64_t wall_ns;   // from just before the spawn to the reaped exit
  int64_t cpu_ns;    // user and system time of the child
  long maxrss_kib;   // peak resident set size of the child
  int status;        // exit status, or 128 + signal number
};

/// Runs argv (argv[0] is a path, the list ends in null) with standard input
/// from /dev/null and standard output and error into out_path (null:
/// /dev/null), waits for it and fills *out. 0, or -1 when it could not start.
int bench_spawn(const char* const* argv, const char* out_path, BenchRun* out);

/// Runs argv like bench_spawn, but stops the child at its exit (ptrace) to
/// read its own peak resident set (VmHWM) into maxrss_kib. The rusage figure
/// would not do: a child inherits its parent's peak through execve. Slower
/// to start, so used for memory only.
int bench_spawn_peak(const char* const* argv, BenchRun* out);

/// Starts argv with standard output into a pipe whose read end goes to
/// *out_fd, standard error to /dev/null. The child's pid, or -1.
pid_t bench_spawn_piped(const char* const* argv, int* out_fd);

/// Monotonic clock in nanoseconds.
int64_t bench_now_ns();
