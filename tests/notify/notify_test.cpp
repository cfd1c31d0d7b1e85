// The desktop notifications of a loss, on a private session bus with a
// stand-in notification service that records every call. What is checked
// is what reaches the service (the application name, the texts, the hints)
// and that the caller never waits for the bus: a service that never answers
// holds only the notifier's own thread.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mount/flush_run.h"
#include "mount/notify.h"
#include "tests/notify/notify_bus.h"
#include "tests/support/run.h"

namespace {

// A notification of a loss with these texts, as the folder's notices send one.
void notify(const char* summary, const char* body) {
  mount_notify_formatted(true, "%s", summary, "%s", body);
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The environment variables through which the notifier finds the bus, set
// for one test and put back after it.
class BusEnvironment {
 public:
  BusEnvironment() {
    for (size_t i = 0; i < 2; ++i) {
      const char* v = std::getenv(NAMES[i]);
      if (v != nullptr) saved_[i] = v;
    }
  }
  ~BusEnvironment() {
    for (size_t i = 0; i < 2; ++i) set(NAMES[i], saved_[i]);
  }
  BusEnvironment(const BusEnvironment&) = delete;
  BusEnvironment& operator=(const BusEnvironment&) = delete;

  /// Sets name, or unsets it without a value.
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  static constexpr const char* NAMES[2] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
  std::optional<std::string> saved_[2];
};

// A private bus with the service on it, the notifier pointed at the bus.
class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    bus_.emplace(dir_.path());
    ASSERT_FALSE(bus_->address().empty())
        << "dbus-daemon did not start (Debian: apt-get install dbus-daemon)";
    BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    BusEnvironment::set("XDG_RUNTIME_DIR", std::nullopt);
  }
  void TearDown() override { mount_notify_stop(); }

  // Starts the stand-in service with flags.
  FakeNotifyd& service(const std::vector<std::string>& flags = {}) {
    service_.emplace(bus_->address(), dir_.file("record"), flags);
    EXPECT_TRUE(service_->ready());
    return *service_;
  }

  BusEnvironment env_;
  TempDir dir_;
  std::optional<SessionBus> bus_;
  std::optional<FakeNotifyd> service_;
};

// The summaries and bodies that arrived, in order.
std::vector<std::pair<std::string, std::string>> texts(const std::vector<ServiceCall>& calls) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ServiceCall& c : calls) out.emplace_back(c.summary, c.body);
  return out;
}

TEST_F(NotifyTest, ANotificationArrivesWithTheApplicationNameTextsAndHints) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(true), 0);
  ASSERT_TRUE(mount_notify_running());
  notify("File not saved: n2", "n2 in /home/me/card was not stored");
  mount_notify_stop();

  const std::vector<ServiceCall> got = svc.notifications();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].app, "quivet-mount");
  EXPECT_EQ(got[0].replaces, "0");
  EXPECT_EQ(got[0].icon, "drive-removable-media");
  EXPECT_EQ(got[0].summary, "File not saved: n2");
  EXPECT_EQ(got[0].body, "n2 in /home/me/card was not stored");
  EXPECT_EQ(got[0].actions, "0");
  EXPECT_EQ(got[0].urgency, "2");  // critical: something was lost
  EXPECT_EQ(got[0].timeout, "-1");
  const MountNotifyStats st = mount_notify_stats();
  EXPECT_EQ(st.sent, 1U);
  EXPECT_EQ(st.failed + st.dropped + st.abandoned, 0U);
}

TEST_F(NotifyTest, EachLossIsToldWithTheFileTheFolderAndWhatHappened) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(true), 0);
  mount_notice_not_stored("/home/me/card", "notes/n2", "Input/output error");
  mount_notice_no_room("/home/me/card", "photo.raw");
  mount_notice_medium_changed("/home/me/card");
  mount_notice_medium_lost("/home/me/card");
  mount_notify_stop();

  const std::vector<std::pair<std::string, std::string>> want = {
      {"File not saved: notes/n2",
       "notes/n2 in /home/me/card was not stored on the cartridge: Input/output error. The "
       "cartridge keeps its earlier version, if it had one."},
      {"File not saved: photo.raw",
       "photo.raw in /home/me/card did not fit on the cartridge and was not stored. The "
       "cartridge keeps its earlier version, if it had one."},
      {"Cartridge changed",
       "The cartridge behind /home/me/card was swapped or replaced, and nothing was written to "
       "it. Files that were open there will not be saved."},
      {"Cartridge lost",
       "The cartridge behind /home/me/card cannot be reached or read. Nothing is saved there "
       "until it can be."},
  };
  EXPECT_EQ(texts(svc.notifications()), want);
  for (const ServiceCall& c : svc.notifications()) EXPECT_EQ(c.urgency, "2") << c.summary;
}

// A body that holds what markup reads is escaped for a service that reads
// markup, and only for one; a summary is plain text to every service.
TEST_F(NotifyTest, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
  struct Case {
    bool markup;
    const char* body;
  };
  const Case cases[] = {
      {false, "a.txt in /media/R&D <1> was not stored on the cartridge: x. The cartridge keeps "
              "its earlier version, if it had one."},
      {true, "a.txt in /media/R&amp;D &lt;1&gt; was not stored on the cartridge: x. The "
             "cartridge keeps its earlier version, if it had one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup ? "markup" : "plain");
    std::remove(dir_.file("record").c_str());
    FakeNotifyd& svc = service(c.markup ? std::vector<std::string>{"--markup"}
                                        : std::vector<std::string>{});
    ASSERT_EQ(mount_notify_start(true), 0);
    notify("R&D <1>", "plain & simple");
    mount_notice_not_stored("/media/R&D <1>", "a.txt", "x");
    mount_notify_stop();
    const std::vector<ServiceCall> got = svc.notifications();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].summary, "R&D <1>");
    EXPECT_EQ(got[0].body, c.markup ? "plain &amp; simple" : "plain & simple");
    EXPECT_EQ(got[1].body, c.body);
  }
}

// The bus takes only valid UTF-8, and a folder's name may be any bytes: a
// text is sent with each byte that is no UTF-8 shown as U+FFFD, and one cut
// to its bound keeps whole characters.
TEST_F(NotifyTest, BytesThatAreNoUtf8AreShownAsReplacementsAndTheTextStillArrives) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(true), 0);
  // A stray byte, an overlong '/', a noncharacter (U+FFFE) and a surrogate
  // (U+D800): 1 + 2 + 3 + 3 bytes, none of them valid.
  notify("odd", "/mnt/\xff\xc0\xaf" "x\xef\xbf\xbe\xed\xa0\x80" "y \xc3\xa9");
  // 200 two-byte characters: the summary keeps 255 bytes at most, so 127 of them.
  std::string long_summary;
  for (int i = 0; i < 200; ++i) long_summary += "\xc3\xa9";
  notify(long_summary.c_str(), "long");
  mount_notify_stop();

  const std::string r = "\xef\xbf\xbd";
  std::string kept;
  for (int i = 0; i < 127; ++i) kept += "\xc3\xa9";
  const std::vector<std::pair<std::string, std::string>> want = {
      {"odd", "/mnt/" + r + r + r + "x" + r + r + r + r + r + r + "y \xc3\xa9"},
      {kept, "long"},
  };
  EXPECT_EQ(texts(svc.notifications()), want);
  EXPECT_EQ(mount_notify_stats().failed, 0U);
}

TEST_F(NotifyTest, WithoutAnAddressTheBusIsFoundInXdgRuntimeDir) {
  FakeNotifyd& svc = service();
  BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  BusEnvironment::set("XDG_RUNTIME_DIR", dir_.path());  // the daemon listens on its "bus"
  ASSERT_EQ(mount_notify_start(true), 0);
  notify("found", "through XDG_RUNTIME_DIR");
  mount_notify_stop();
  EXPECT_EQ(texts(svc.notifications()),
            (std::vector<std::pair<std::string, std::string>>{{"found", "through XDG_RUNTIME_DIR"}}));
}

// Disabled, the notifier starts nothing although a bus and a service are
// there. What a later enabled notifier sends arrives alone: nothing of the
// disabled one was held back either.
TEST_F(NotifyTest, DisabledItSendsNothing) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(false), 0);
  EXPECT_FALSE(mount_notify_running());
  notify("disabled", "not to be sent");
  mount_notice_medium_lost("/home/me/card");
  for (int i = 0; i < 3; ++i) mount_notify_flush_failed("/home/me/card", "f", "why");
  const MountNotifyStats st = mount_notify_stats();
  EXPECT_EQ(st.queued + st.sent + st.failed + st.dropped + st.abandoned, 0U);
  mount_notify_stop();

  ASSERT_EQ(mount_notify_start(true), 0);
  notify("enabled", "sent");
  mount_notify_stop();
  EXPECT_EQ(texts(svc.notifications()),
            (std::vector<std::pair<std::string, std::string>>{{"enabled", "sent"}}));
}

// A service that takes every call and answers none: the notifier's thread
// waits for its first answer, and the caller goes on. 100 calls return
// while that first call is still unanswered (nothing sent, nothing failed
// yet); the queue keeps its 16 and drops the rest; the stop gives up within
// its bound instead of waiting out every call's timeout.
TEST_F(NotifyTest, AServiceThatNeverAnswersHoldsNeitherTheCallerNorTheStop) {
  FakeNotifyd& svc = service({"--hang"});
  ASSERT_EQ(mount_notify_start(true), 0);
  notify("first", "taken by the notifier's thread");
  ASSERT_TRUE(svc.wait_for_calls(1, 5000));

  const Clock::time_point calls_start = Clock::now();
  for (int i = 0; i < 100; ++i) notify("more", "while the service hangs");
  const double calls_ms = ms_since(calls_start);
  const MountNotifyStats during = mount_notify_stats();
  std::printf("[ figures  ] 100 notifications queued or dropped in %.3f ms while the service hung\n",
              calls_ms);
  EXPECT_EQ(during.sent, 0U);
  EXPECT_EQ(during.failed, 0U) << "the first call ended before the 100 returned";
  EXPECT_EQ(during.queued, static_cast<uint32_t>(MOUNT_NOTIFY_QUEUE));
  EXPECT_EQ(during.dropped, static_cast<uint32_t>(100 - MOUNT_NOTIFY_QUEUE));

  const Clock::time_point stop_start = Clock::now();
  mount_notify_stop();
  const double stop_ms = ms_since(stop_start);
  std::printf("[ figures  ] stop took %.1f ms (bound %d ms, one call's timeout %d ms)\n", stop_ms,
              MOUNT_NOTIFY_STOP_MS, MOUNT_NOTIFY_CALL_MS);
  EXPECT_LT(stop_ms, MOUNT_NOTIFY_CALL_MS);
  const MountNotifyStats after = mount_notify_stats();
  EXPECT_EQ(after.sent, 0U);
  EXPECT_EQ(after.abandoned, static_cast<uint32_t>(MOUNT_NOTIFY_QUEUE + 1));
  EXPECT_FALSE(mount_notify_running());
  // The service saw the first call only: the others were never begun.
  EXPECT_EQ(svc.calls().size(), 1U);
}

// A bus that never answers at all: a socket that takes the connection into
// its backlog and is never read. The notifier cannot even say hello; the
// caller and the stop are held no more than with a hung service.
TEST(NotifyHungBus, ABusThatNeverAnswersHoldsNeitherTheCallerNorTheStop) {
  BusEnvironment env;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir.file("hung");
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  BusEnvironment::set("XDG_RUNTIME_DIR", std::nullopt);

  ASSERT_EQ(mount_notify_start(true), 0);
  ASSERT_TRUE(mount_notify_running());
  const Clock::time_point first = Clock::now();
  notify("first", "taken by the notifier's thread");
  for (int waited = 0; waited < 5000 && mount_notify_stats().queued != 0; waited += 10) {
    usleep(10000);
  }
  const Clock::time_point calls_start = Clock::now();
  for (int i = 0; i < 100; ++i) notify("more", "while the bus hangs");
  const double calls_ms = ms_since(calls_start);
  const MountNotifyStats during = mount_notify_stats();
  std::printf("[ figures  ] 100 notifications queued or dropped in %.3f ms while the bus hung\n",
              calls_ms);
  EXPECT_EQ(during.sent + during.failed, 0U) << "the first call ended before the 100 returned";
  EXPECT_EQ(during.queued, static_cast<uint32_t>(MOUNT_NOTIFY_QUEUE));
  EXPECT_EQ(during.dropped, static_cast<uint32_t>(100 - MOUNT_NOTIFY_QUEUE));

  // The first call is given up at its own timeout, not at the far later one
  // that sd-bus keeps for a connection that is still being set up.
  for (int waited = 0; waited < 3 * MOUNT_NOTIFY_CALL_MS && mount_notify_stats().failed == 0;
       waited += 10) {
    usleep(10000);
  }
  std::printf("[ figures  ] the first call was given up after %.0f ms (its timeout %d ms)\n",
              ms_since(first), MOUNT_NOTIFY_CALL_MS);
  EXPECT_GE(mount_notify_stats().failed, 1U);

  const Clock::time_point stop_start = Clock::now();
  mount_notify_stop();
  const double stop_ms = ms_since(stop_start);
  std::printf("[ figures  ] stop took %.1f ms (bound %d ms)\n", stop_ms, MOUNT_NOTIFY_STOP_MS);
  EXPECT_LT(stop_ms, MOUNT_NOTIFY_CALL_MS);
  const MountNotifyStats after = mount_notify_stats();
  EXPECT_EQ(after.sent, 0U);
  EXPECT_EQ(after.failed + after.abandoned, static_cast<uint32_t>(MOUNT_NOTIFY_QUEUE + 1));
  close(listener);
}

// A bus with no notification service on it answers at once with an error:
// the notification counts as failed and the stop is quick.
TEST_F(NotifyTest, ABusWithoutTheServiceFailsTheNotificationAndGoesOn) {
  ASSERT_EQ(mount_notify_start(true), 0);
  notify("nobody", "listens");
  MountNotifyStats st{};
  for (int waited = 0; waited < 5000 && st.failed == 0; waited += 10) {
    usleep(10000);
    st = mount_notify_stats();
  }
  EXPECT_EQ(st.failed, 1U);
  // The service appears: the next one reaches it.
  FakeNotifyd& svc = service();
  notify("somebody", "listens now");
  mount_notify_stop();
  EXPECT_EQ(texts(svc.notifications()),
            (std::vector<std::pair<std::string, std::string>>{{"somebody", "listens now"}}));
}

// The session's bus restarted under a running notifier: the connection it
// held is found closed at the next notification, which goes through a new
// one. (The address names the socket alone, as a session's does; with the
// old daemon's guid in it, no other daemon would be taken for it.)
TEST_F(NotifyTest, ABusThatStartedAgainIsConnectedToAgain) {
  BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.file("bus"));
  service();
  ASSERT_EQ(mount_notify_start(true), 0);
  notify("before", "the restart");
  ASSERT_TRUE(service_->wait_for_calls(1, 5000));
  service_.reset();
  bus_.reset();
  std::remove(dir_.file("record").c_str());
  bus_.emplace(dir_.path());
  ASSERT_FALSE(bus_->address().empty());
  FakeNotifyd& svc = service();
  notify("after", "the restart");
  mount_notify_stop();
  EXPECT_EQ(texts(svc.notifications()),
            (std::vector<std::pair<std::string, std::string>>{{"after", "the restart"}}));
  const MountNotifyStats st = mount_notify_stats();
  EXPECT_EQ(st.sent, 2U);
  EXPECT_EQ(st.failed, 0U);
}

// What the stop finds queued is sent before it returns.
TEST_F(NotifyTest, TheStopSendsWhatIsQueued) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(true), 0);
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < 10; ++i) {
    const std::string summary = "number " + std::to_string(i);
    notify(summary.c_str(), "queued");
    want.emplace_back(summary, "queued");
  }
  mount_notify_stop();
  EXPECT_EQ(texts(svc.notifications()), want);
  EXPECT_EQ(mount_notify_stats().sent, 10U);
}

// One flush failure shows nothing: its caller was told. Three together show
// one notification with the count, the folder and the last file; a fourth
// in the same run shows nothing more. The notifications in between show
// where each came.
TEST_F(NotifyTest, FlushFailuresAreShownOnlyWhenSeveralComeTogether) {
  FakeNotifyd& svc = service();
  ASSERT_EQ(mount_notify_start(true), 0);
  mount_notify_flush_failed("/home/me/card", "a.txt", "No space left on device");
  notify("after one", "-");
  mount_notify_flush_failed("/home/me/card", "b.txt", "No space left on device");
  mount_notify_flush_failed("/home/me/card", "c.txt", "Input/output error");
  mount_notify_flush_failed("/home/me/card", "d.txt", "Input/output error");
  notify("after four", "-");
  mount_notify_stop();

  const std::vector<ServiceCall> got = svc.notifications();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"after one", "-"},
      {"3 files not saved",
       "3 files in /home/me/card could not be saved within 10 seconds. The last was c.txt: "
       "Input/output error. The programs saving them were told."},
      {"after four", "-"},
  };
  ASSERT_EQ(texts(got), want);
  EXPECT_EQ(got[1].urgency, "1");  // normal: the programs heard of it
}

// The flush rule alone, on a clock of its own (ms): at which failure of
// each sequence a notice is due.
TEST(NotifyFlushRule, ANoticeIsDueWhenThreeComeWithinTenSecondsOncePerRun) {
  struct Case {
    const char* what;
    std::vector<int64_t> times;
    std::vector<int> due;  // the indexes of the failures that give the notice
  };
  const Case cases[] = {
      {"one alone", {0}, {}},
      {"two", {0, 1000}, {}},
      {"three at once", {0, 1, 2}, {2}},
      {"three within ten seconds, both ends", {0, 5000, 10000}, {2}},
      {"three over a little more", {0, 5000, 10001}, {}},
      {"spread out, then a third close by", {0, 6000, 12000, 13000}, {3}},
      {"the run goes on quietly", {0, 1, 2, 5000, 14000, 24000}, {2}},
      {"a pause ends the run", {0, 1, 2, 10003, 20004, 20005, 20006}, {2, 6}},
      {"two runs", {0, 1, 2, 30000, 30001, 30002}, {2, 5}},
      {"steady, a little too slow", {0, 5001, 10002, 15003, 20004}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MountFlushRun run{};
    std::vector<int> due;
    for (size_t i = 0; i < c.times.size(); ++i) {
      const int count = mount_flush_run_note(&run, c.times[i]);
      if (count != 0) {
        EXPECT_EQ(count, 3);
        due.push_back(static_cast<int>(i));
      }
    }
    EXPECT_EQ(due, c.due);
  }
}

// The notifier's thread blocks every signal: SIGINT and SIGTERM must reach
// the folder's loop, whose wait for the kernel they end. The starting
// thread's own mask is as before.
TEST_F(NotifyTest, TheNotifiersThreadTakesNoSignals) {
  FakeNotifyd& svc = service();
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  ASSERT_EQ(mount_notify_start(true), 0);
  // A thread is born with every signal blocked and sets its own mask as it
  // begins: it is read once the thread has done some work.
  notify("running", "-");
  ASSERT_TRUE(svc.wait_for_calls(1, 5000));
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
  }

  const std::string self = std::to_string(syscall(SYS_gettid));
  int others = 0;
  DIR* tasks = opendir("/proc/self/task");
  ASSERT_NE(tasks, nullptr);
  while (const dirent* d = readdir(tasks)) {
    const std::string tid = d->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        EXPECT_NE(mask & (1ULL << (sig - 1)), 0U) << "thread " << tid << " takes signal " << sig;
      }
      ++others;
    }
  }
  closedir(tasks);
  EXPECT_GE(others, 1);
}

size_t thread_count() {
  size_t n = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* d = readdir(tasks)) {
    if (d->d_name[0] != '.') ++n;
  }
  closedir(tasks);
  return n;
}

// No bus at all, however it is missing: the start returns 0 and starts no
// thread, and every call returns having done nothing. Calls before any
// start, and a stop without one, do nothing either.
TEST(NotifyWithoutBus, StartsNothingAndEveryCallDoesNothing) {
  BusEnvironment env;
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::optional<std::string> runtime_dir;
  };
  const Case cases[] = {
      {"neither variable", std::nullopt, std::nullopt},
      {"a runtime folder without a bus", std::nullopt, dir.path()},
      {"an address where nothing listens", "unix:path=" + dir.file("nothing"), dir.path()},
  };
  notify("before", "any start");
  mount_notify_stop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusEnvironment::set("DBUS_SESSION_BUS_ADDRESS", c.address);
    BusEnvironment::set("XDG_RUNTIME_DIR", c.runtime_dir);
    const size_t threads = thread_count();
    EXPECT_EQ(mount_notify_start(true), 0);
    EXPECT_FALSE(mount_notify_running());
    EXPECT_EQ(thread_count(), threads);
    notify("lost", "nowhere to go");
    mount_notice_not_stored("/home/me/card", "n2", "No space left on device");
    for (int i = 0; i < 3; ++i) mount_notify_flush_failed("/home/me/card", "f", "why");
    const MountNotifyStats st = mount_notify_stats();
    EXPECT_EQ(st.queued + st.sent + st.failed + st.dropped + st.abandoned, 0U);
    mount_notify_stop();
  }
}

}  // namespace
