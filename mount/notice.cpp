#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mount/notify.h"

namespace {

const char* text(const char* s) { return s != nullptr ? s : ""; }

// Formats one notice of a loss into buffers larger than the notifier keeps,
// so that its cut keeps whole characters, and hands it on.
void notice(const char* summary_format, const char* summary_arg, const char* body_format, ...)
    __attribute__((format(printf, 3, 4)));
void notice(const char* summary_format, const char* summary_arg, const char* body_format, ...) {
  if (!mount_notify_running()) return;
  char summary[MOUNT_NOTIFY_SUMMARY_BYTES * 2];
  char body[MOUNT_NOTIFY_BODY_BYTES * 2];
  std::snprintf(summary, sizeof summary, summary_format, summary_arg);
  va_list ap;
  va_start(ap, body_format);
  std::vsnprintf(body, sizeof body, body_format, ap);
  va_end(ap);
  mount_notify(summary, body);
}

}  // namespace

void mount_notice_not_stored(const char* folder, const char* file, const char* why) {
  notice("File not saved: %s", text(file),
                   "%s in %s was not stored on the cartridge: %s. The cartridge keeps its "
                   "earlier version, if it had one.",
                   text(file), text(folder), text(why));
}

void mount_notice_no_room(const char* folder, const char* file) {
  notice("File not saved: %s", text(file),
                   "%s in %s did not fit on the cartridge and was not stored. The cartridge "
                   "keeps its earlier version, if it had one.",
                   text(file), text(folder));
}

void mount_notice_medium_changed(const char* folder) {
  notice("%s", "Cartridge changed",
                   "The cartridge behind %s was swapped or replaced, and nothing was written to "
                   "it. Files that were open there will not be saved.",
                   text(folder));
}

void mount_notice_medium_lost(const char* folder) {
  notice("%s", "Cartridge lost",
                   "The cartridge behind %s cannot be reached or read. Nothing is saved there "
                   "until it can be.",
                   text(folder));
}

int mount_flush_run_note(MountFlushRun* run, int64_t now_ms) {
  if (run->shown) {
    if (now_ms - run->last_ms <= MOUNT_FLUSH_NOTICE_MS) {
      run->last_ms = now_ms;
      return 0;
    }
    *run = MountFlushRun{};
  }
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
