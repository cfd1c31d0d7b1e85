// The quivet-bridge-sim program of this build, run in the background over an
// image file, reached through a symbolic link in a scratch folder. It ends
// with the test process, however that dies.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

/// One running emulator; stopped (SIGTERM) by stop() or the destructor.
class SimProcess {
 public:
  /// Starts the program on image with the extra options; the device link is
  /// made at dir/kvd, and what it prints goes to dir/kvd.out. running()
  /// tells whether it came up. Should the test process die, it is killed
  /// (SIGKILL, which also ends it while stopped).
  SimProcess(const std::string& dir, const std::string& image,
             const std::vector<std::string>& options = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  /// The stable device path to give quivet --device.
  const std::string& device() const { return device_; }
  /// Stops the program (SIGCONT should it be stopped, then SIGTERM) and gives
  /// its exit status (-1 when it did not exit normally).
  int stop();
  /// Sends sig to the running program (SIGUSR1 swaps its cartridges).
  void signal(int sig) const;

 private:
  pid_t pid_ = -1;
  std::string device_;
};

/// The request numbers of the write requests in an emulator's --log file.
std::vector<uint32_t> sim_log_writes(const std::string& log);
