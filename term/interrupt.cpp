#include "term/interrupt.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::array<int, 3> INTERRUPT_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// What the catcher undoes. Each text is in place before its flag is set,
// and its flag is cleared before it changes: the catcher reads the flag
// first.
volatile sig_atomic_t erase_armed = 0;
const char* erase_bytes = nullptr;
size_t erase_len = 0;
volatile sig_atomic_t file_armed = 0;
std::array<char, PATH_MAX> file_path{};

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : INTERRUPT_SIGNALS) sigaddset(&set, sig);
  return set;
}

// Only async-signal-safe calls from here on. The signal is blocked while
// this runs, so the one raised again waits for the return and then takes
// the default action: the program ends by it.
void interrupt_caught(int sig) {
  const int saved = errno;
  if (erase_armed != 0) {
    if (write(STDERR_FILENO, erase_bytes, erase_len) < 0) {
      // Nothing more can be done about a terminal that takes nothing.
    }
    erase_armed = 0;
  }
  if (file_armed != 0) {
    unlink(file_path.data());
    file_armed = 0;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

}  // namespace

void interrupt_catch() {
  for (const int sig : INTERRUPT_SIGNALS) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = interrupt_caught;
    // The others wait too, so that the first one's undoing runs alone.
    sa.sa_mask = interrupt_set();
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

void interrupt_erase_with(const char* bytes) {
  erase_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (bytes == nullptr) return;
  erase_bytes = bytes;
  erase_len = std::strlen(bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  erase_armed = 1;
}

int interrupt_remove_file(const char* path) {
  file_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path == nullptr) return 0;
  const size_t len = std::strlen(path);
  if (len >= file_path.size()) return -1;
  std::memcpy(file_path.data(), path, len + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  file_armed = 1;
  return 0;
}

InterruptHold::InterruptHold() : old_(), held_(false) {
  const sigset_t set = interrupt_set();
  held_ = sigprocmask(SIG_BLOCK, &set, &old_) == 0;
}

InterruptHold::~InterruptHold() {
  if (!held_) return;
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old_, nullptr);
  errno = saved;
}
