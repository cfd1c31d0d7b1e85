/*
 * Keeps the latest failure times in a small sliding window and, once a notice is due, goes quiet
 * until a long enough pause.
 */
#include "mount/flush_run.h"

#include <cstring>

int mount_flush_run_note(MountFlushRun* run, int64_t now_ms) {
  if (run->shown) {
    if (now_ms - run->last_ms <= MOUNT_FLUSH_NOTICE_MS) {
      run->last_ms = now_ms;
      return 0;
    }
    *run = MountFlushRun{};
  }
  // A full window drops its oldest time, which keeps the append below within the array.
  if (run->seen == MOUNT_FLUSH_NOTICE_COUNT) {
    std::memmove(run->times_ms, run->times_ms + 1, sizeof run->times_ms - sizeof run->times_ms[0]);
    --run->seen;
  }
  run->times_ms[run->seen++] = now_ms;
  run->last_ms = now_ms;
  if (run->seen == MOUNT_FLUSH_NOTICE_COUNT && now_ms - run->times_ms[0] <= MOUNT_FLUSH_NOTICE_MS) {
    run->shown = true;
    return MOUNT_FLUSH_NOTICE_COUNT;
  }
  return 0;
}
