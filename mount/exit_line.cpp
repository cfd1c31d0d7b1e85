#include "mount/exit_line.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "mount/medium.h"

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// Read from a handler, which may run on any thread that takes signals.
std::atomic<int> pending{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic_flag said = ATOMIC_FLAG_INIT;

// The lines, with the medium (%s) and the count (%d).
constexpr const char* LINE_ONE = "quivet-mount: %s: committing %d file before exit\n";
constexpr const char* LINE = "quivet-mount: %s: committing %d files before exit\n";

// The medium's name, copied before the handlers are set.
char medium[PATH_MAX + 1];

struct sigaction chained[SIGNAL_COUNT];
bool taken[SIGNAL_COUNT];

// The line, with stdio and the heap left alone: the format's %s and %d
// filled in by hand, in one write.
void write_line(int n) {
  char line[sizeof medium + 64];
  size_t at = 0;
  for (const char* p = n == 1 ? LINE_ONE : LINE; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* m = medium; *m != '\0'; ++m) line[at++] = *m;
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      char digits[12];
      int d = 0;
      for (unsigned v = static_cast<unsigned>(n); d == 0 || v != 0; v /= 10) {
        digits[d++] = static_cast<char>('0' + v % 10);
      }
      while (d > 0) line[at++] = digits[--d];
      ++p;
    } else {
      line[at++] = *p;
    }
  }
  ssize_t unused = write(STDERR_FILENO, line, at);
  (void)unused;
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int n = pending.load();
  if (n > 0 && !said.test_and_set()) write_line(n);
  errno = saved_errno;
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    if (SIGNALS[i] != sig || !taken[i]) continue;
    const struct sigaction& next = chained[i];
    if ((next.sa_flags & SA_SIGINFO) != 0) {
      next.sa_sigaction(sig, info, context);
    } else {
      next.sa_handler(sig);
    }
  }
}

}  // namespace

void mount_exit_line_note(const MountFs* fs) {
  int n = 0;
  for (const OpenFile* f : fs->files.list) {
    // A foreign file's changes fail their commit, which is logged too.
    if ((f->dirty && (!f->detached || f->foreign)) || (f->refused && !f->detached)) ++n;
  }
  pending.store(n);
}

int mount_exit_line_install(const MountFs* fs) {
  std::snprintf(medium, sizeof medium, "%s", mount_medium_name(fs));
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    struct sigaction now {};
    if (sigaction(SIGNALS[i], nullptr, &now) != 0) return -1;
    const bool handled = (now.sa_flags & SA_SIGINFO) != 0
                             ? now.sa_sigaction != nullptr
                             : now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
    if (!handled) continue;
    chained[i] = now;
    struct sigaction ours = now;
    ours.sa_sigaction = on_signal;
    ours.sa_flags = now.sa_flags | SA_SIGINFO;
    taken[i] = true;
    if (sigaction(SIGNALS[i], &ours, nullptr) != 0) {
      taken[i] = false;
      return -1;
    }
  }
  return 0;
}

void mount_exit_line_remove() {
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    if (!taken[i]) continue;
    sigaction(SIGNALS[i], &chained[i], nullptr);
    taken[i] = false;
  }
}
