// The rule that decides when flush failures are shown: a failure that its
// program heard of is no loss nobody saw, so only several together are.
#pragma once

#include <cstdint>

inline constexpr int MOUNT_FLUSH_NOTICE_COUNT = 3;
inline constexpr int64_t MOUNT_FLUSH_NOTICE_MS = 10000;

/// The recent flush failures of one folder. Zero-initialised it holds none.
struct MountFlushRun {
  int64_t times_ms[MOUNT_FLUSH_NOTICE_COUNT];  // the latest failures, oldest first
  int seen;                                    // how many of times_ms hold one
  bool shown;                                  // this run's notice was given
  int64_t last_ms;                             // the run's latest failure
};

/// Notes a failure at now_ms (a monotonic clock). MOUNT_FLUSH_NOTICE_COUNT when this one
/// completes that many within MOUNT_FLUSH_NOTICE_MS (both ends included) and the run has shown
/// nothing yet: the notice is due. Otherwise 0. A run that has shown its notice takes every
/// failure that follows its latest within MOUNT_FLUSH_NOTICE_MS silently; after a longer pause
/// the counting starts afresh.
int mount_flush_run_note(MountFlushRun* run, int64_t now_ms);
