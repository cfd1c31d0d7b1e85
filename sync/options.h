// The command line of quivet-sync.
#pragma once

#include <cstdio>

/// Which way the tree goes.
enum SyncWord { SYNC_PUSH, SYNC_PULL };

/// How much a run prints besides its errors.
enum SyncVerbosity { SYNC_QUIET, SYNC_NORMAL, SYNC_VERBOSE };

/// What the command line asks for. The texts point into argv.
struct SyncOptions {
  const char* device = nullptr;  // the bridge's node; used when image is null
  const char* image = nullptr;   // an image file, or null
  bool dry_run = false;          // -n: the plan only
  bool del = false;              // --delete
  SyncVerbosity verbosity = SYNC_NORMAL;
  SyncWord word = SYNC_PUSH;
  const char* local = nullptr;  // LOCAL_DIR, never empty
  const char* cart = nullptr;   // CART_DIR, or null for the root
};

enum SyncScan { SYNC_RUN, SYNC_HELP, SYNC_VERSION, SYNC_USAGE };

/// Scans the whole command line into *out (device set to the default
/// beforehand), touching no file: options before the word, "--" ending them,
/// then push LOCAL_DIR [CART_DIR] or pull [CART_DIR] LOCAL_DIR.
SyncScan sync_scan_options(int argc, char* const* argv, SyncOptions* out);
/// The usage text, to standard output for --help and to standard error for
/// a usage error.
void sync_print_usage(FILE* stream);
/// "quivet-sync VERSION".
void sync_print_version();
