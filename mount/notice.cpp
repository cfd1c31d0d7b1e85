/*
 * Words the notices of a loss and hands each to mount_notify_formatted as critical, which formats
 * it at once and leaves the sending to the worker thread.
 */
#include "mount/notify.h"

namespace {

// A null string given to %s is undefined, so it prints as nothing instead.
const char* text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void mount_notice_not_stored(const char* folder, const char* file, const char* why) {
  // The body names the file before the folder, the reverse of the parameters' order.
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
  // The summary format takes exactly one string argument, so a fixed summary goes through "%s".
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
