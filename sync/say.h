// What quivet-sync prints: its error lines, the lines of the plan and of a
// verbose run, and the summary.
#pragma once

#include <string>

/// What is done to one entry.
enum SyncVerb { SYNC_ADDED, SYNC_REWRITTEN, SYNC_REMOVED, SYNC_MADE };

/// What a run did, or would do.
struct SyncCounts {
  unsigned added = 0;
  unsigned rewritten = 0;
  unsigned removed = 0;
  unsigned made = 0;
  void count(SyncVerb v);
  bool any() const { return added + rewritten + removed + made != 0; }
};

/// "quivet-sync: " and the formatted text, one line on standard error (the
/// progress line is erased first).
void sync_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// One entry's line on standard output: the verb, padded, and the path.
void sync_entry_line(SyncVerb verb, const std::string& path);
/// "push: 1 added, 2 rewritten, 0 removed, 1 made" (or pull) on standard output.
void sync_summary(const char* word, const SyncCounts& counts);
/// Flushes standard output and checks it; after a failed write prints
/// "quivet-sync: write error: ..." and gives 1 in place of a status of 0.
int sync_finish_stdout(int status);
