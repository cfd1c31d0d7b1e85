// Desktop notifications of a change that was not stored, for the cases in
// which no program hears of it (a file closed by a shell's redirect, a
// cartridge swapped under the folder). They go to the standard notification
// service on the user's session bus, from a thread of their own: the folder's
// loop only copies the texts into a bounded queue.
#pragma once

#include <cstdint>

/// The name the notifications carry.
inline constexpr const char* MOUNT_NOTIFY_APP = "quivet-mount";
/// Notifications waiting to be sent at most; one more is dropped.
inline constexpr int MOUNT_NOTIFY_QUEUE = 16;
/// How long one call on the bus may take before it is given up.
inline constexpr int MOUNT_NOTIFY_CALL_MS = 2000;
/// How long mount_notify_stop goes on sending what is queued.
inline constexpr int MOUNT_NOTIFY_STOP_MS = 1000;
/// The longest summary and body kept, in bytes; longer ones are cut.
inline constexpr int MOUNT_NOTIFY_SUMMARY_BYTES = 256;
inline constexpr int MOUNT_NOTIFY_BODY_BYTES = 2048;

/// Starts the notifier: a thread of its own that owns a connection to the user's session bus
/// (found as sd-bus finds it: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus). Without a bus
/// (or when disabled) it starts nothing and every later call does nothing. 0 always.
/// Call it in the process that serves the folder (after any fork: the thread and the connection
/// stay with the parent). A second start while one runs changes nothing. A connection lost
/// later (the session's bus restarted) is made again at the next notification.
int mount_notify_start(bool enabled);
/// Queues a notification of texts formatted as printf does (the summary from one string
/// argument) and returns at once; never blocks, never fails the caller: when the bounded queue
/// is full the message is dropped (and counted). critical sets the urgency of a loss, else
/// normal.
void mount_notify_formatted(bool critical, const char* summary_format, const char* summary_arg,
                            const char* body_format, ...) __attribute__((format(printf, 4, 5)));
/// A sync (the folder's fsync) whose failure reached its caller: shown only when several come
/// together, by the rule of mount/flush_run.h (then one notification naming the count, the folder
/// and the last file; further failures in the same run show nothing).
void mount_notify_flush_failed(const char* folder, const char* file, const char* why);
/// Stops the thread, sending what is queued within a short bound (MOUNT_NOTIFY_STOP_MS), and
/// frees everything. What is still queued or waiting for its answer then is given up.
void mount_notify_stop();

/// Whether a notifier runs (started, enabled, and a bus found).
bool mount_notify_running();

/// What the notifier did since it was last started; kept after its stop.
struct MountNotifyStats {
  uint32_t queued;     // waiting in the queue now
  uint32_t sent;       // answered by the service
  uint32_t failed;     // refused, unanswered within MOUNT_NOTIFY_CALL_MS, or not sendable
  uint32_t dropped;    // not queued: the queue was full, or the notifier was stopping
  uint32_t abandoned;  // queued or waiting for an answer when the stop's bound ran out
};
MountNotifyStats mount_notify_stats();

// The texts, one per kind of loss. FOLDER is the mount point, FILE the
// file's path in it as the user sees it, WHY the reason in words.

/// A file whose commit failed where nobody saw it (its last close, or the exit).
void mount_notice_not_stored(const char* folder, const char* file, const char* why);
/// A file refused at its last close because the cartridge had no room for it.
void mount_notice_no_room(const char* folder, const char* file);
/// The cartridge was found swapped or replaced: nothing was written to it.
void mount_notice_medium_changed(const char* folder);
/// The cartridge cannot be reached or read any more.
void mount_notice_medium_lost(const char* folder);
