/*
 * Words the notices of lost changes and decides when repeated flush failures deserve one. The
 * texts go out as critical through mount_notify_formatted; the flush rule sends nothing, but
 * updates the run it is given and returns a count for its caller to act on. It takes no lock, so
 * callers sharing a run must serialise.
 */
#include <cstring>

#include "mount/notify.h"

namespace {

const char* text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void mount_notice_not_stored(const char* folder, const char* file, const char* why) {
  mount_notify_formatted(true, "File not saved: %s", text(file),
                   "%s in %s was not stored on the cartridge: %s. The cartridge keeps its "
                   "earlier version, if it had one.",
                   text(file), text(folder), text(why));
}

void mount_notice_no_room(const char* folder, const char* file) {
  mount_notify_formatted(true, "File not saved: %s", text(file),
                   "%s in %s did not fit on the cartridge and was not stored. The cartridge "
                   "keeps its earlier version, if it had one.",
                   text(file), text(folder));
}

void mount_notice_medium_changed(const char* folder) {
  mount_notify_formatted(true, "%s", "Cartridge changed",
                   "The cartridge behind %s was swapped or replaced, and nothing was written to "
                   "it. Files that were open there will not be saved.",
                   text(folder));
}

void mount_notice_medium_lost(const char* folder) {
  mount_notify_formatted(true, "%s", "Cartridge lost",
                   "The cartridge behind %s cannot be reached or read. Nothing is saved there "
                   "until it can be.",
                   text(folder));
}

int mount_flush_run_note(MountFlushRun* run, int64_t now_ms) {
  if (run->shown) {
    // Measured from the latest failure, not from the notice, so a steady stream stays silent
    // however long it lasts.
    if (now_ms - run->last_ms <= MOUNT_FLUSH_NOTICE_MS) {
      run->last_ms = now_ms;
      return 0;
    }
    *run = MountFlushRun{};
  }
  // The window slides by dropping the oldest time: failures at 0, 4000 and 12000 ms span too long
  // and give 0, but one more at 13000 leaves 4000 to 13000, a span of 9000, and gives 3.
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
