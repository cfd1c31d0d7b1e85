// The progress line of a long run over the bridge, on a terminal.
#pragma once

#include <cstdint>

#include "backend/backend.h"

/// Starts counting the bytes b moves, through its moved hook, and puts its
/// diag hook behind one that erases the line first. Once the run has lasted
/// a second and its total is known, "LABEL: DONE of TOTAL bytes (P%)" is
/// drawn on standard error, at most ten times a second and once more when
/// DONE reaches TOTAL. SIGINT, SIGTERM and SIGHUP erase a drawn line before
/// they end the program. Does nothing unless standard error is a terminal
/// and TERM names one other than "dumb".
void sync_progress_begin(Backend* b, const char* label);
/// The bytes the whole run moves, those already moved included.
void sync_progress_total(uint64_t total);
/// Erases the line when it is drawn: called before anything else is printed.
void sync_progress_clear();
/// Erases the line and gives b its own hooks back. Safe to repeat.
void sync_progress_end();

/// sync_progress_begin for a scope, sync_progress_end at its end.
class SyncProgressScope {
 public:
  SyncProgressScope(Backend* b, const char* label) { sync_progress_begin(b, label); }
  ~SyncProgressScope() { sync_progress_end(); }
  SyncProgressScope(const SyncProgressScope&) = delete;
  SyncProgressScope& operator=(const SyncProgressScope&) = delete;
};
