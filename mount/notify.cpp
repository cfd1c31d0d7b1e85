#include "mount/notify.h"


#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "mount/flush_run.h"
#include "mount/notify_text.h"

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* SERVICE_PATH = "/org/freedesktop/Notifications";
constexpr const char* ICON = "drive-removable-media";

// The urgency hint's levels.
constexpr uint8_t URGENCY_NORMAL = 1;
constexpr uint8_t URGENCY_CRITICAL = 2;

struct Entry {
  std::array<char, MOUNT_NOTIFY_SUMMARY_BYTES> summary;
  std::array<char, MOUNT_NOTIFY_BODY_BYTES> body;
  uint8_t urgency;
};

// The texts as sent: each byte may become an escape ("&amp;") or, when it
// is no valid UTF-8, the three bytes of U+FFFD.
constexpr size_t SENT_BYTES = MOUNT_NOTIFY_BODY_BYTES * 5 + 1;

// Whether the service reads the body as markup.
enum Markup { MARKUP_UNKNOWN, MARKUP_NO, MARKUP_YES };

// How one call on the bus ended.
enum Outcome { CALL_ANSWERED, CALL_FAILED, CALL_CUT_OFF };

struct Notifier {
  // Under g_lock.
  std::array<Entry, MOUNT_NOTIFY_QUEUE> queue;
  int head;
  int count;
  bool stopping;
  int64_t stop_by_ms;  // when stopping: the end of the stop's bound
  MountFlushRun flush;
  std::condition_variable wakeup;
  // The worker's own; the starter's and the stopper's before and after it runs.
  sd_bus* bus;
  int wake_fd;  // written by the stop, to end the worker's wait on the bus
  std::thread worker;
  Entry current;
  std::array<char, SENT_BYTES> summary_out;
  std::array<char, SENT_BYTES> body_out;
  Markup markup;
};

std::mutex g_lock;
Notifier* g_notifier = nullptr;  // under g_lock
MountNotifyStats g_stats{};      // under g_lock

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

// Queues one notification; see mount_notify_formatted.
void enqueue(const char* summary, const char* body, uint8_t urgency) {
  std::lock_guard<std::mutex> guard(g_lock);
  Notifier* n = g_notifier;
  if (n == nullptr) return;
  if (n->stopping || n->count == MOUNT_NOTIFY_QUEUE) {
    ++g_stats.dropped;
    return;
  }
  Entry& e = n->queue[(n->head + n->count) % MOUNT_NOTIFY_QUEUE];
  mount_text_copy(e.summary.data(), e.summary.size(), text(summary));
  mount_text_copy(e.body.data(), e.body.size(), text(body));
  e.urgency = urgency;
  ++n->count;
  g_stats.queued = static_cast<uint32_t>(n->count);
  // Under the lock: a stop on another thread cannot free n meanwhile.
  n->wakeup.notify_one();
}


// An sd-bus message, unreferenced at the end of its scope.
struct Message {
  sd_bus_message* m = nullptr;
  Message() = default;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message() { sd_bus_message_unref(m); }
};

// A call on its way: its answer once it came.
struct Pending {
  bool done = false;
  sd_bus_message* reply = nullptr;
};

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
  auto* p = static_cast<Pending*>(userdata);
  p->done = true;
  p->reply = sd_bus_message_ref(m);
  return 0;
}

// How the worker's wait for the bus ended.
enum Wait { WAIT_AGAIN, WAIT_TIMED_OUT, WAIT_CUT_OFF };

// The worker's wait for the bus: until its descriptor has something, a
// timeout of the bus falls due, or call_by (the call's own deadline, kept
// also while the connection is still being set up) or the stop's bound
// passes.
Wait wait_for_bus(Notifier* n, int64_t call_by) {
  int64_t stop_by = -1;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (n->stopping) stop_by = n->stop_by_ms;
  }
  const int64_t now = now_ms();
  if (stop_by >= 0 && now >= stop_by) return WAIT_CUT_OFF;
  if (now >= call_by) return WAIT_TIMED_OUT;
  int64_t until = stop_by >= 0 && stop_by < call_by ? stop_by : call_by;
  uint64_t bus_until_us = UINT64_MAX;
  if (sd_bus_get_timeout(n->bus, &bus_until_us) >= 0 && bus_until_us != UINT64_MAX) {
    const auto bus_until = static_cast<int64_t>((bus_until_us + 999) / 1000);
    if (bus_until < until) until = bus_until;
  }
  const int timeout = until <= now ? 0 : static_cast<int>(until - now);
  const int events = sd_bus_get_events(n->bus);
  pollfd fds[2] = {{sd_bus_get_fd(n->bus), static_cast<short>(events < 0 ? 0 : events), 0},
                   {n->wake_fd, POLLIN, 0}};
  if (poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
    uint64_t value = 0;
    if (read(n->wake_fd, &value, sizeof value) < 0) value = 0;
  }
  return WAIT_AGAIN;
}

// Sends call m and waits for its answer (*reply, referenced, when it is no
// error), within the call's timeout and the stop's bound.
Outcome call(Notifier* n, sd_bus_message* m, sd_bus_message** reply) {
  Pending p;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(n->bus, &slot, m, on_reply, &p, MOUNT_NOTIFY_CALL_MS * 1000ULL) < 0) {
    return CALL_FAILED;
  }
  const int64_t call_by = now_ms() + MOUNT_NOTIFY_CALL_MS;
  Outcome out = CALL_FAILED;
  for (;;) {
    const int r = sd_bus_process(n->bus, nullptr);
    if (p.done) {
      out = sd_bus_message_is_method_error(p.reply, nullptr) ? CALL_FAILED : CALL_ANSWERED;
      break;
    }
    if (r < 0) break;
    if (r > 0) continue;
    const Wait w = wait_for_bus(n, call_by);
    if (w == WAIT_CUT_OFF) out = CALL_CUT_OFF;
    if (w != WAIT_AGAIN) break;
  }
  // Unreferencing the slot of a call still on its way forgets it.
  sd_bus_slot_unref(slot);
  if (out == CALL_ANSWERED && reply != nullptr) {
    *reply = p.reply;
  } else {
    sd_bus_message_unref(p.reply);
  }
  return out;
}

// A connection to the bus, made again when the one held was lost (the
// session's bus restarted, or one that never answered gave up): whether
// there is one.
bool connected(Notifier* n) {
  if (n->bus != nullptr) {
    // What came while the worker was idle, a hang-up among it.
    while (sd_bus_process(n->bus, nullptr) > 0) {
    }
    if (sd_bus_is_open(n->bus) > 0) return true;
    sd_bus_close(n->bus);
    n->bus = sd_bus_unref(n->bus);
  }
  // Another bus may hold another service.
  n->markup = MARKUP_UNKNOWN;
  if (sd_bus_open_user(&n->bus) < 0) n->bus = nullptr;
  return n->bus != nullptr;
}

// Asks the service once whether it reads the body as markup.
Outcome learn_markup(Notifier* n) {
  Message m;
  Message reply;
  n->markup = MARKUP_NO;
  if (sd_bus_message_new_method_call(n->bus, &m.m, SERVICE, SERVICE_PATH, SERVICE,
                                     "GetCapabilities") < 0) {
    return CALL_FAILED;
  }
  const Outcome out = call(n, m.m, &reply.m);
  if (out != CALL_ANSWERED || sd_bus_message_enter_container(reply.m, 'a', "s") < 0) return out;
  const char* cap = nullptr;
  while (sd_bus_message_read(reply.m, "s", &cap) > 0) {
    if (std::strcmp(cap, "body-markup") == 0) n->markup = MARKUP_YES;
  }
  return out;
}

// Sends the worker's current entry.
Outcome send_current(Notifier* n) {
  const Entry& e = n->current;
  if (!connected(n)) return CALL_FAILED;
  // Only a body holding what markup reads needs to know whether it will.
  if (n->markup == MARKUP_UNKNOWN && mount_text_needs_escape(e.body.data())) {
    if (learn_markup(n) == CALL_CUT_OFF) return CALL_CUT_OFF;
  }
  // A summary is plain text to every service.
  mount_text_for_bus(n->summary_out.data(), e.summary.data(), false);
  mount_text_for_bus(n->body_out.data(), e.body.data(), n->markup == MARKUP_YES);
  Message m;
  if (sd_bus_message_new_method_call(n->bus, &m.m, SERVICE, SERVICE_PATH, SERVICE, "Notify") < 0 ||
      sd_bus_message_append(m.m, "susss", MOUNT_NOTIFY_APP, 0U, ICON, n->summary_out.data(),
                            n->body_out.data()) < 0 ||
      sd_bus_message_append(m.m, "as", 0) < 0 ||
      sd_bus_message_append(m.m, "a{sv}", 1, "urgency", "y", e.urgency) < 0 ||
      sd_bus_message_append(m.m, "i", -1) < 0) {
    return CALL_FAILED;
  }
  return call(n, m.m, nullptr);
}

void worker_main(Notifier* n) {
  std::unique_lock<std::mutex> lock(g_lock);
  for (;;) {
    n->wakeup.wait(lock, [n] { return n->count > 0 || n->stopping; });
    if (n->count == 0 || (n->stopping && now_ms() >= n->stop_by_ms)) break;
    n->current = n->queue[n->head];
    n->head = (n->head + 1) % MOUNT_NOTIFY_QUEUE;
    --n->count;
    g_stats.queued = static_cast<uint32_t>(n->count);
    lock.unlock();
    const Outcome out = send_current(n);
    lock.lock();
    if (out == CALL_ANSWERED) ++g_stats.sent;
    if (out == CALL_FAILED) ++g_stats.failed;
    if (out == CALL_CUT_OFF) ++g_stats.abandoned;
  }
  g_stats.abandoned += static_cast<uint32_t>(n->count);
  n->count = 0;
  g_stats.queued = 0;
}

void free_notifier(Notifier* n) {
  sd_bus_close(n->bus);
  sd_bus_unref(n->bus);
  if (n->wake_fd >= 0) close(n->wake_fd);
  delete n;
}

}  // namespace

int mount_notify_start(bool enabled) {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_notifier != nullptr) return 0;
    g_stats = MountNotifyStats{};
  }
  if (!enabled) return 0;
  // The connection is made here; it does not wait for the bus to answer.
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 0;
  auto* n = new (std::nothrow) Notifier{};
  if (n == nullptr) {
    sd_bus_unref(bus);
    return 0;
  }
  n->bus = bus;
  n->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (n->wake_fd < 0) {
    free_notifier(n);
    return 0;
  }
  // The thread takes no signal: the folder's loop must get SIGINT and
  // SIGTERM, which end its wait for the kernel.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  bool started = false;
  try {
    n->worker = std::thread(worker_main, n);
    started = true;
  } catch (const std::exception&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!started) {
    free_notifier(n);
    return 0;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_notifier = n;
  return 0;
}

void mount_notify_formatted(bool critical, const char* summary_format, const char* summary_arg,
                            const char* body_format, ...) {
  // Buffers larger than an entry, so that the queue's cut keeps whole characters.
  char summary[MOUNT_NOTIFY_SUMMARY_BYTES * 2];
  char body[MOUNT_NOTIFY_BODY_BYTES * 2];
  std::snprintf(summary, sizeof summary, summary_format, summary_arg);
  va_list ap;
  va_start(ap, body_format);
  std::vsnprintf(body, sizeof body, body_format, ap);
  va_end(ap);
  enqueue(summary, body, critical ? URGENCY_CRITICAL : URGENCY_NORMAL);
}

void mount_notify_flush_failed(const char* folder, const char* file, const char* why) {
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_notifier == nullptr) return;
    count = mount_flush_run_note(&g_notifier->flush, now_ms());
  }
  if (count == 0) return;
  char summary[32];
  std::snprintf(summary, sizeof summary, "%d files not saved", count);
  // The programs heard of each failure: this one is no loss nobody saw.
  mount_notify_formatted(false, "%s", summary,
                   "%d files in %s could not be saved within %d seconds. The last was %s: %s. "
                   "The programs saving them were told.",
                   count, text(folder), static_cast<int>(MOUNT_FLUSH_NOTICE_MS / 1000), text(file),
                   text(why));
}

void mount_notify_stop() {
  Notifier* n = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    n = g_notifier;
    if (n == nullptr || n->stopping) return;
    n->stopping = true;
    n->stop_by_ms = now_ms() + MOUNT_NOTIFY_STOP_MS;
  }
  n->wakeup.notify_all();
  const uint64_t one = 1;
  if (write(n->wake_fd, &one, sizeof one) < 0) {
    // The eventfd cannot be full; the worker sees the bound at its next wake anyway.
  }
  try {
    n->worker.join();
  } catch (const std::exception&) {
    // Only a thread that is not joinable throws, and the worker always is.
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_notifier = nullptr;
  }
  free_notifier(n);
}

bool mount_notify_running() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_notifier != nullptr;
}

MountNotifyStats mount_notify_stats() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_stats;
}
