// The progress line of a long transfer over the bridge, on a terminal.
#pragma once

#include <cstdint>

#include "backend/backend.h"

/// Starts counting the bytes b moves for one command, through its moved
/// hook, and puts its diag hook behind one that erases the line first. Once
/// the command has run a second and its total is known, the line
/// "LABEL: DONE of TOTAL bytes (P%)" is drawn on standard error, at most ten
/// times a second and once more when DONE reaches TOTAL. SIGINT, SIGTERM and
/// SIGHUP erase a drawn line before they end the program. Does nothing unless
/// standard error is a terminal and TERM names a terminal other than "dumb".
void progress_begin(Backend* b, const char* label);
/// The bytes the whole job moves, the bytes already moved included.
void progress_total(uint64_t total);
/// Erases the line when it is drawn: called before anything else is printed.
void progress_clear();
/// Erases the line and gives b its own hooks back. Safe to repeat.
void progress_end();

/// progress_begin for the lifetime of a scope, progress_end at its end.
class ProgressScope {
 public:
  ProgressScope(Backend* b, const char* label) { progress_begin(b, label); }
  ~ProgressScope() { progress_end(); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};
