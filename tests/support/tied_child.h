// Programs a test starts that must not outlive it: they get a signal when
// the test process dies, however it dies, and hold none of its descriptors,
// so that a test runner waiting on the test's output is not kept waiting.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

/// Forks and runs argv[0] with argv. The child gets death_signal when the
/// calling thread ends (the whole process, for a test's main thread), and
/// exits at once should the caller be gone before that was set. Its
/// standard input is /dev/null; its standard output and error are appended
/// to out_path and err_path, or go to /dev/null when a path is empty or
/// cannot be opened; no other descriptor of the caller stays open in it.
/// With env (NAME=VALUE entries) the child has that environment and no
/// other; without, the caller's. The child's pid, or -1 when the fork failed.
pid_t spawn_tied(const std::vector<std::string>& argv, int death_signal,
                 const std::string& out_path = "", const std::string& err_path = "",
                 const std::vector<std::string>* env = nullptr);

/// Whether the process pid exists and has not ended: a zombie waiting for
/// its parent counts as ended. Uses only async-signal-safe calls.
bool process_running(pid_t pid);

/// In a freshly forked child: closes every descriptor from first up.
/// Async-signal-safe.
void close_descriptors_from(int first);
