#include "term/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "term/interrupt.h"

namespace {

using Clock = std::chrono::steady_clock;

// A transfer shorter than this shows nothing; the line then moves at most
// once per interval.
constexpr auto PROGRESS_DELAY = std::chrono::seconds(1);
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// Back to the start of the line, and clear it to its end.
constexpr char ERASE[] = "\r\033[K";

// The one transfer of the run that is being counted.
struct ProgressLine {
  Backend* backend;                 // null while nothing is counted
  void (*diag)(const char* line);   // the backend's own hooks, put back at the end
  void (*moved)(size_t bytes);
  const char* label;
  uint64_t total;  // 0 while not known
  uint64_t done;
  Clock::time_point start;
  Clock::time_point drawn_at;  // of the last draw, when has_drawn
  bool has_drawn;
  bool shown;  // the line is on the terminal now
};

ProgressLine line{};

bool progress_wanted() {
  if (isatty(STDERR_FILENO) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

// The terminal's width in columns; 0 when it does not say.
unsigned progress_columns() {
  winsize ws{};
  return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// The line goes out in one write: "\r", the text, then a clear of what a
// longer line before it may have left.
void progress_draw(Clock::time_point now) {
  const uint64_t percent = line.done >= line.total ? 100 : line.done * 100 / line.total;
  std::array<char, 160> out{};
  const int n = std::snprintf(out.data(), out.size(), "\r%s: %llu of %llu bytes (%u%%)\033[K",
                              line.label, static_cast<unsigned long long>(line.done),
                              static_cast<unsigned long long>(line.total),
                              static_cast<unsigned>(percent));
  if (n < 0 || static_cast<size_t>(n) >= out.size()) return;
  // A line as wide as the terminal would wrap, and "\r" could not take it
  // back; one that will not fit when it reaches its total is never drawn.
  const int widest = std::snprintf(nullptr, 0, "%s: %llu of %llu bytes (100%%)", line.label,
                                   static_cast<unsigned long long>(line.total),
                                   static_cast<unsigned long long>(line.total));
  const unsigned columns = progress_columns();
  if (widest < 0 || (columns != 0 && static_cast<unsigned>(widest) >= columns)) return;
  // Armed before the first byte goes out: a signal in the middle of the
  // write erases the part that made it.
  interrupt_erase_with(ERASE);
  std::fputs(out.data(), stderr);
  line.shown = true;
  line.has_drawn = true;
  line.drawn_at = now;
}

void progress_moved(size_t bytes) {
  const uint64_t before = line.done;
  line.done += bytes;
  if (line.total == 0) return;
  const Clock::time_point now = Clock::now();
  if (now - line.start < PROGRESS_DELAY) return;
  const bool reached = before < line.total && line.done >= line.total;
  if (!reached && line.has_drawn && now - line.drawn_at < PROGRESS_INTERVAL) return;
  progress_draw(now);
}

// A bridge message takes the line's place; the line comes back with the
// next bytes.
void progress_diag(const char* text) {
  progress_clear();
  (line.diag != nullptr ? line.diag : backend_diag_stderr)(text);
}

}  // namespace

void progress_begin(Backend* b, const char* label) {
  if (b == nullptr || line.backend != nullptr || !progress_wanted()) return;
  line = ProgressLine{};
  line.backend = b;
  line.diag = b->diag;
  line.moved = b->moved;
  line.label = label;
  line.start = Clock::now();
  b->diag = progress_diag;
  b->moved = progress_moved;
  // Ctrl-C (or a kill, or a hang-up) must not leave the line behind.
  interrupt_catch();
}

void progress_total(uint64_t total) {
  if (line.backend != nullptr) line.total = total;
}

void progress_clear() {
  if (!line.shown) return;
  std::fputs(ERASE, stderr);
  interrupt_erase_with(nullptr);
  line.shown = false;
}

void progress_end() {
  if (line.backend == nullptr) return;
  progress_clear();
  line.backend->diag = line.diag;
  line.backend->moved = line.moved;
  line = ProgressLine{};
}
