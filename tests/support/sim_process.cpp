#include "tests/support/sim_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "tests/support/tied_child.h"

namespace {

constexpr int START_WAIT_MS = 5000;

void sleep_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&t, nullptr);
}

}  // namespace

SimProcess::SimProcess(const std::string& dir, const std::string& image,
                       const std::vector<std::string>& options)
    : device_(dir + "/kvd") {
  std::vector<std::string> args = {QUIVET_SIM_BIN, "--link", device_};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(image);
  unlink(device_.c_str());
  // Not the test's standard streams: a runner reading them waits until
  // every holder is gone.
  const pid_t pid = spawn_tied(args, SIGKILL, device_ + ".out", device_ + ".out");
  if (pid < 0) return;
  pid_ = pid;
  struct stat st {};
  for (int waited = 0; lstat(device_.c_str(), &st) != 0; waited += 10) {
    int wstatus = 0;
    if (waited >= START_WAIT_MS || waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      if (waited >= START_WAIT_MS) stop();
      pid_ = -1;
      return;
    }
    sleep_ms(10);
  }
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

int SimProcess::stop() {
  if (pid_ <= 0) return -1;
  // SIGCONT first: sent after SIGTERM, it can reach an emulator that is
  // already exiting while the leak checker's tracer holds it stopped, and
  // the two then wait for each other for ever.
  kill(pid_, SIGCONT);
  kill(pid_, SIGTERM);
  int wstatus = 0;
  const pid_t done = waitpid(pid_, &wstatus, 0);
  pid_ = -1;
  // An emulator killed outright leaves its link on a terminal that the
  // next emulator of another test may be given: a bridge unplugged takes
  // its device node with it.
  struct stat st {};
  if (lstat(device_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(device_.c_str());
  return done > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::vector<uint32_t> sim_log_writes(const std::string& log) {
  std::ifstream in(log);
  std::vector<uint32_t> out;
  for (std::string line; std::getline(in, line);) {
    unsigned request = 0;
    unsigned command = 0;
    if (std::sscanf(line.c_str(), "request %u: command 0x%x", &request, &command) == 2 &&
        command == 0x11) {
      out.push_back(request);
    }
  }
  return out;
}
