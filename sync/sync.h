// The two directions of quivet-sync over an open medium: what the program
// runs once its command line is read and the medium opened, and what the
// tests drive in-process.
#pragma once

#include "backend/backend.h"
#include "sync/options.h"

/// A test's way in between the plan and the first write of a push (a
/// cartridge swapped there, for one). Null: none.
struct SyncHooks {
  void (*after_plan)(void* ctx) = nullptr;
  void* ctx = nullptr;
};

/// push or pull as opts say, on the open backend b (its image path, when it
/// is one, is opts.image). Prints its lines and returns the exit status, 0 or 1.
int sync_push(Backend* b, const SyncOptions& opts, const SyncHooks* hooks = nullptr);
int sync_pull(Backend* b, const SyncOptions& opts, const SyncHooks* hooks = nullptr);
