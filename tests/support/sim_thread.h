// The bridge emulator served by a thread of the test, on a socket pair or a
// pseudo-terminal, with its cartridge, fault script and request log at hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "sim/bridge_sim.h"

/// An emulated bridge on one end of a line; the test holds the other end.
/// Configure sim and faults, then start(). The thread ends when the client
/// hangs up, when an answer is withheld with sim.end_on_silence set (it then
/// hangs up itself), or at join()/destruction.
class SimThread {
 public:
  enum Line { SOCKET, PTY };

  explicit SimThread(std::vector<uint8_t> medium, Line line = PTY);
  ~SimThread();
  SimThread(const SimThread&) = delete;
  SimThread& operator=(const SimThread&) = delete;

  /// Adds a fault to the script; call before start().
  void fault(SimFaultKind kind, uint32_t request = 0, uint32_t value = 0);
  /// Starts serving.
  void start();
  /// Waits for the thread (stopping it first when the client is still there).
  void join();
  /// Waits up to ms for the thread to end by itself (the client hung up).
  bool ended_within(int ms);
  /// Puts bytes on the line as the bridge would send them, unasked (a late
  /// answer): the client reads them before the answer to its next request.
  /// Call while the client is between exchanges. 0, or -1.
  int send_unasked(const std::vector<uint8_t>& bytes);

  /// SOCKET: the client's end, closed by the destructor unless taken.
  int client_fd() const { return client_; }
  /// PTY: the slave path to open.
  const std::string& path() const { return path_; }

  std::vector<uint8_t> medium;
  std::vector<SimFault> faults;
  std::vector<SimRequest> log;
  BridgeSim sim{};

 private:
  Line line_;
  int server_ = -1;
  int client_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<int> stop_{0};
  std::atomic<bool> ended_{false};
};
