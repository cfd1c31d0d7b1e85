#include "sync/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// The text is in place before the flag is set, and the flag is cleared
// before the text changes: the catcher reads the flag first.
volatile sig_atomic_t erase_armed = 0;
const char* erase_bytes = nullptr;
size_t erase_len = 0;

// Only async-signal-safe calls. The signal is blocked while this runs, so
// the one raised again waits for the return and then ends the program.
void caught(int sig) {
  const int saved = errno;
  if (erase_armed != 0) {
    if (write(STDERR_FILENO, erase_bytes, erase_len) < 0) {
      // Nothing more can be done about a terminal that takes nothing.
    }
    erase_armed = 0;
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
  errno = saved;
}

}  // namespace

void sync_interrupt_catch() {
  sigset_t all;
  sigemptyset(&all);
  for (const int sig : SIGNALS) sigaddset(&all, sig);
  for (const int sig : SIGNALS) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = caught;
    sa.sa_mask = all;
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

void sync_interrupt_erase_with(const char* bytes) {
  erase_armed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (bytes == nullptr) return;
  erase_bytes = bytes;
  erase_len = std::strlen(bytes);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  erase_armed = 1;
}
