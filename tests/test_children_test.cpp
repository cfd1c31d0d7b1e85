// A test that dies takes its daemon and its emulator with it: a child test
// process starts quivet-bridge-sim and quivet-mount over it, holds a file
// open half written (the kernel closes it as the process ends), and dies of
// a signal. Within a bounded wait neither program of it is left, its folder
// is no longer a mount point, nobody holds the output pipe it had (a test
// runner reads to its end), and the medium verifies. Where FUSE cannot
// mount, the test is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/tied_child.h"

namespace {

// A sanitizer build on a loaded machine is slow to unmount and exit.
constexpr int GONE_WITHIN_MS = 20000;

struct DyingCase {
  const char* label;
  int signal;       // what ends the test process
  bool background;  // the daemon runs without -f
  bool sim_stopped; // the emulator is stopped (SIGSTOP) when the test dies
};

void PrintTo(const DyingCase& c, std::ostream* os) { *os << c.label; }

// What the dying test tells before it dies.
struct Started {
  pid_t sim = -1;
  pid_t daemon = -1;
  pid_t guard = -1;
  int ok = 0;
};

// The dying test, in a child process: its standard output and error are
// out_fd, as a test runner's pipe would be. Never returns.
[[noreturn]] void die_with_children(const DyingCase& c, const std::string& dir, int out_fd,
                                    int report_fd) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  dup2(out_fd, 1);
  dup2(out_fd, 2);
  close(out_fd);
  // Never destroyed: the process dies with both running.
  auto* sim = new SimProcess(dir, dir + "/card.kvd");
  auto* m = new MountProcess({"--device", sim->device()}, dir + "/mnt", c.background);
  Started s{sim->pid(), m->daemon_pid(), m->guard_pid(), 0};
  if (sim->running() && m->mounted()) {
    const std::vector<uint8_t> bytes = pattern(3000, 5);
    const int done = open(m->path("done").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    s.ok = done >= 0 &&
           write(done, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           close(done) == 0;
    // The kernel flushes a file the dying process held open before the
    // process is gone: with the emulator stopped, that flush would wait out
    // the bridge's timeout first.
    if (!c.sim_stopped) {
      const int open_one = open(m->path("open").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      s.ok = s.ok != 0 && open_one >= 0 && write(open_one, bytes.data(), 1000) == 1000;
    }
  }
  if (c.sim_stopped) kill(sim->pid(), SIGSTOP);
  if (write(report_fd, &s, sizeof s) != static_cast<ssize_t>(sizeof s) || s.ok == 0) _exit(3);
  if (c.signal != SIGKILL) {
    signal(c.signal, SIG_DFL);
    raise(c.signal);
  }
  for (;;) pause();  // until killed
}

// Reads what is there on the non-blocking fd: false once it is at its end.
bool pipe_held(int fd) {
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
  }
}

class TestChildren : public ::testing::TestWithParam<DyingCase> {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }
};

TEST_P(TestChildren, EndWithATestThatDiesOfASignal) {
  const DyingCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(run_quivet({"--image", dir.file("card.kvd"), "format", "16"}).status, 0);
  int out[2];
  int report[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  const pid_t test = fork();
  if (test == 0) {
    close(out[0]);
    close(report[0]);
    die_with_children(c, dir.path(), out[1], report[1]);
  }
  ASSERT_GT(test, 0);
  close(out[1]);
  close(report[1]);
  Started s;
  pollfd p{report[0], POLLIN, 0};
  const bool told = poll(&p, 1, 60000) == 1 &&
                    read(report[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
  close(report[0]);
  if (!told || s.ok == 0) kill(test, SIGKILL);
  if (c.signal == SIGKILL) kill(test, SIGKILL);
  int wstatus = 0;
  ASSERT_EQ(waitpid(test, &wstatus, 0), test);
  const std::string mnt = dir.file("mnt");
  ASSERT_TRUE(told && s.ok != 0) << "the test's daemon did not come up";
  ASSERT_GT(s.sim, 0);
  ASSERT_GT(s.daemon, 0);
  EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == c.signal) << "wait status " << wstatus;

  fcntl(out[0], F_SETFL, O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  bool sim_left = true, daemon_left = true, guard_left = true, mounted = true, held = true;
  for (int waited = 0; waited < GONE_WITHIN_MS; waited += 10) {
    sim_left = process_running(s.sim);
    daemon_left = process_running(s.daemon);
    guard_left = process_running(s.guard);
    mounted = is_mount_point(mnt);
    held = pipe_held(out[0]);
    if (!sim_left && !daemon_left && !guard_left && !mounted && !held) break;
    usleep(10000);
  }
  close(out[0]);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(sim_left) << "quivet-bridge-sim " << s.sim << " still runs after " << ms << " ms";
  EXPECT_FALSE(daemon_left) << "quivet-mount " << s.daemon << " still runs after " << ms << " ms";
  EXPECT_FALSE(guard_left) << "the watcher " << s.guard << " still runs after " << ms << " ms";
  EXPECT_FALSE(mounted) << mnt << " is still mounted after " << ms << " ms";
  EXPECT_FALSE(held) << "the test's output pipe is still held after " << ms << " ms";

  // Whatever this run left is ended here, so that a failure stays this test's.
  for (const pid_t pid : {s.sim, s.daemon, s.guard}) {
    if (process_running(pid)) {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
    }
  }
  if (is_mount_point(mnt)) run_program("fusermount3", {"-u", "-z", "-q", mnt});
  for (int waited = 0; waited < 5000 && process_running(s.sim); waited += 10) usleep(10000);

  // The daemon's last commits met the emulator going: the medium holds the
  // state before or after each, whole.
  EXPECT_EQ(run_quivet({"--image", dir.file("card.kvd"), "verify"}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TestChildren,
    ::testing::Values(DyingCase{"Killed", SIGKILL, false, false},
                      DyingCase{"SegmentationFault", SIGSEGV, false, false},
                      DyingCase{"BusError", SIGBUS, false, false},
                      DyingCase{"Aborted", SIGABRT, false, false},
                      DyingCase{"KilledWithTheEmulatorStopped", SIGKILL, false, true},
                      DyingCase{"KilledInTheBackground", SIGKILL, true, false},
                      DyingCase{"AbortedInTheBackground", SIGABRT, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
