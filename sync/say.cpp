/*
 * Prints what the user reads: errors on standard error, entry lines and the summary on standard
 * output. These printers clear the progress line first, so the texts do not mix on a terminal, and
 * the output is checked for failure at the end of the run.
 */
#include "sync/say.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "term/progress.h"

namespace {

const char* verb_word(SyncVerb v) {
  switch (v) {
    case SYNC_ADDED:
      return "added";
    case SYNC_REWRITTEN:
      return "rewritten";
    case SYNC_REMOVED:
      return "removed";
    case SYNC_MADE:
      return "made";
  }
  return "?";
}

}  // namespace

void SyncCounts::count(SyncVerb v) {
  switch (v) {
    case SYNC_ADDED:
      ++added;
      break;
    case SYNC_REWRITTEN:
      ++rewritten;
      break;
    case SYNC_REMOVED:
      ++removed;
      break;
    case SYNC_MADE:
      ++made;
      break;
  }
}

void sync_error(const char* format, ...) {
  progress_clear();
  std::fputs("quivet-sync: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void sync_entry_line(SyncVerb verb, const std::string& path) {
  progress_clear();
  // Nine columns fit "rewritten", the longest verb, so the paths line up.
  std::printf("%-9s %s\n", verb_word(verb), path.c_str());
  // A user watching a long run sees each entry as it is done.
  std::fflush(stdout);
}

void sync_summary(const char* word, const SyncCounts& c) {
  progress_clear();
  std::printf("%s: %u added, %u rewritten, %u removed, %u made\n", word, c.added, c.rewritten,
              c.removed, c.made);
}

int sync_finish_stdout(int status) {
  // ferror can report a write that failed earlier while this flush succeeds and sets no errno;
  // zeroing it first makes EIO the answer then, not a stale value.
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return status;
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "quivet-sync: write error: %s\n", std::strerror(err));
  return status != 0 ? status : 1;
}
