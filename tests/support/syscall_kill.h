// A program killed with SIGKILL at the entry of any one of its system calls,
// as kill -9 might catch it: traced, so that the point is the same on every
// run, however loaded the machine.
#pragma once

#include <string>
#include <vector>

/// What one traced run came to.
struct TracedRun {
  bool killed = false;  // SIGKILL took it at the system call asked for
  int status = -1;      // its exit status when it ran to its end
  long syscalls = 0;    // the system calls it entered (after its exec)
};

/// Runs program with args in cwd, its standard streams on /dev/null (the
/// sanitizers' leak check off, since it cannot run under a tracer), and
/// kills it on entry to its system call number kill_at (from 1; 0: never).
/// The program dies with the test. A run that cannot be traced has
/// status -1 and no system calls.
TracedRun run_killed_at_syscall(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, long kill_at);
