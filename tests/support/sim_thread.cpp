/*
 * Runs sim_serve on its own thread over one end of a socket pair or pseudo-terminal, while the
 * test uses the other. The constructor opens the line, start hands the emulator the object's
 * vectors, and join stops the thread and closes the server end. Medium, faults and log have no
 * lock, so leave them alone from start until join.
 */
#include "tests/support/sim_thread.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

SimThread::SimThread(std::vector<uint8_t> m, Line line) : medium(std::move(m)), line_(line) {
  sim = sim_make(medium.data(), static_cast<uint32_t>(medium.size()));
  if (line_ == SOCKET) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      server_ = fds[0];
      client_ = fds[1];
    }
  } else {
    char path[256] = {};
    if (sim_pty_open(&server_, path, sizeof path, nullptr) == 0) path_ = path;
  }
}

SimThread::~SimThread() {
  join();
  if (client_ >= 0) close(client_);
}

void SimThread::fault(SimFaultKind kind, uint32_t request, uint32_t value) {
  faults.push_back({kind, request, value});
}

void SimThread::start() {
  // Taken here and not in the constructor: adding faults or resizing medium may have moved their
  // storage.
  sim.cartridge = medium.data();
  sim.size = static_cast<uint32_t>(medium.size());
  sim.faults = faults.data();
  sim.fault_count = faults.size();
  sim.log = &log;
  thread_ = std::thread([this] {
    sim_serve(&sim, server_, &stop_);
    close(server_);
    server_ = -1;
    ended_ = true;
  });
}

void SimThread::join() {
  if (thread_.joinable()) {
    stop_ = 1;
    thread_.join();
  }
  // Reached with an open descriptor when start was not called; otherwise the thread has closed it.
  if (server_ >= 0) {
    close(server_);
    server_ = -1;
  }
}

int SimThread::send_unasked(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (server_ >= 0 && done < bytes.size()) {
    const ssize_t n = write(server_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return done == bytes.size() ? 0 : -1;
}

bool SimThread::ended_within(int ms) {
  for (int waited = 0; !ended_ && waited < ms; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ended_;
}
