/*
 * Runs a program under ptrace from one system call stop to the next, so that a kill lands at a
 * counted call and not at a moment in time. The child asks to be traced and execs; the parent
 * takes that first stop, sets its options, then resumes and waits in turn. The run ends at the
 * chosen call, at the program's own end, or when tracing fails.
 */
#include "tests/support/syscall_kill.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

TracedRun run_killed_at_syscall(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, long kill_at) {
  TracedRun r;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  // The exec stops it first; from then on it dies should the test die.
  if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st) ||
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
    // A child that gave up before its exec also ends here, its exit code dropped.
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return r;
  }
  bool inside = false;  // stops alternate: entry, exit
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver))) != 0) {
      break;
    }
    deliver = 0;
    if (waitpid(pid, &st, 0) != pid) break;
    if (WIFEXITED(st)) {
      r.status = WEXITSTATUS(st);
      return r;
    }
    if (WIFSIGNALED(st)) return r;
    if (!WIFSTOPPED(st)) continue;
    const int sig = WSTOPSIG(st);
    // TRACESYSGOOD marks system call stops with 0x80. Any other stop leaves the alternation alone,
    // and its signal, unless a plain SIGTRAP, is passed on at the next resume.
    if (sig != (SIGTRAP | 0x80)) {
      deliver = sig == SIGTRAP ? 0 : sig;
      continue;
    }
    inside = !inside;
    if (!inside) continue;
    ++r.syscalls;
    // With kill_at 2 this is the third system call stop: entry, exit, entry.
    if (r.syscalls == kill_at) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      r.killed = true;
      return r;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return r;
}
