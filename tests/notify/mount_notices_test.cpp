// The desktop notices of the real quivet-mount, through FUSE, with the
// daemon pointed at a private session bus on which the stand-in service
// records every call. The test process itself always has that bus in its
// environment, as a developer's desktop session would; a daemon gets it
// only where a case gives it one. Where FUSE cannot mount, every test here
// is skipped with the reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mount/notify.h"
#include "tests/notify/notify_bus.h"
#include "tests/support/immutable.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

constexpr const char* LOST = "quivet-mount: lost: not committed: Input/output error\n";

// Waits, up to ms, until the daemon's log (MountProcess::log) holds what n
// times: a file's last release reaches the folder after its close returns,
// and only the log says that it came.
bool log_holds(const MountProcess& m, const std::string& what, size_t n, int ms) {
  for (int waited = 0; count_of(m.log(), what) < n; waited += 10) {
    if (waited >= ms) return false;
    usleep(10000);
  }
  return true;
}

// The files of an image, path to bytes.
std::map<std::string, std::string> files_of(const std::string& image) {
  std::map<std::string, std::string> out;
  for (const VisibleEntry& e : vol_state_of(read_bytes(image)).tree) {
    out[e.path] = std::string(e.bytes.begin(), e.bytes.end());
  }
  return out;
}

// The environment of process pid, name to value.
std::map<std::string, std::string> environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  std::map<std::string, std::string> out;
  for (std::string entry; std::getline(in, entry, '\0');) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

bool empty_folder(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  int entries = 0;
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
  }
  closedir(d);
  return entries == 0;
}

// One variable of the test process's environment, put back at the end.
class EnvVariable {
 public:
  EnvVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvVariable(const EnvVariable&) = delete;
  EnvVariable& operator=(const EnvVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// A redirect whose commit fails at its last close, which bash never sees:
// n2 is opened for writing on a spare descriptor (emptied, nothing to commit
// yet), n5 takes the last free block, and the close of the spare commits n2
// into a volume without room.
constexpr const char* REDIRECT = "exec 3> n2; echo w > n5; exec 3>&-";
constexpr const char* N2_NOT_COMMITTED = "quivet-mount: n2: not committed: No space left on device\n";
constexpr const char* OLD_N2 = "old n2\n";

class MountNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
    ASSERT_FALSE(dir_.path().empty());
    bus_.emplace(dir_.path());
    ASSERT_FALSE(bus_->address().empty())
        << "dbus-daemon did not start (Debian: apt-get install dbus-daemon)";
    // The test's own session: the bus both ways a daemon could find it.
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    runtime_.emplace("XDG_RUNTIME_DIR", dir_.path());
  }

  // Starts the stand-in service with flags.
  FakeNotifyd& service(const std::vector<std::string>& flags = {}) {
    service_.emplace(bus_->address(), dir_.file("record"), flags);
    EXPECT_TRUE(service_->ready());
    return *service_;
  }

  // What a daemon's environment needs to reach the bus.
  std::vector<std::string> bus_env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + bus_->address()};
  }

  // An 8 KiB image (27 data blocks) at name holding n2 (one block) and
  // fill (25): one block is free.
  std::string nearly_full_image(const std::string& name) {
    const std::string img = dir_.file(name);
    EXPECT_EQ(run_quivet({"--image", img, "format", "8"}).status, 0);
    const std::pair<const char*, std::string> files[] = {{"/n2", OLD_N2},
                                                         {"/fill", std::string(25 * 256, 'f')}};
    for (const auto& [path, text] : files) {
      write_bytes(dir_.file("local"), bytes_of(text));
      EXPECT_EQ(run_quivet({"--image", img, "put", dir_.file("local"), path}).status, 0) << path;
    }
    return img;
  }

  // A 16 KiB image at name holding one file of that name.
  std::string image_with(const std::string& name) {
    const std::string img = dir_.file(name + ".kvd");
    EXPECT_EQ(run_quivet({"--image", img, "format", "16"}).status, 0);
    write_bytes(dir_.file("local"), bytes_of(name + "\n"));
    EXPECT_EQ(run_quivet({"--image", img, "put", dir_.file("local"), "/" + name}).status, 0);
    return img;
  }

  TempDir dir_;  // outlives every process started in it
  std::optional<SessionBus> bus_;
  std::optional<EnvVariable> address_;
  std::optional<EnvVariable> runtime_;
  std::optional<FakeNotifyd> service_;
};

// The loss the shell cannot see: bash says 0 and n2 keeps its old bytes.
// With a bus the user is told once, naming the file and the folder; without
// one, or with -o nonotify, the folder works as before and only the log
// tells. Nothing reaches the test's own bus unless the daemon is given it.
TEST_F(MountNotices, ARedirectRefusedForRoomAtItsCloseIsShownOnlyWhereThereIsABus) {
  struct Case {
    const char* name;
    bool bus;                          // the daemon is given the bus
    std::vector<std::string> options;  // quivet-mount's options beyond the medium
    bool shown;
  };
  const Case cases[] = {
      {"bus", true, {}, true},
      {"no bus", false, {}, false},
      {"-o nonotify", true, {"-o", "nonotify"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(&c - cases);
    std::remove(dir_.file("record").c_str());
    FakeNotifyd& svc = service();
    const std::string img = nearly_full_image("v" + tag + ".kvd");
    std::vector<std::string> args = {"--image", img};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string log = dir_.file("m" + tag + ".log");
    auto m = std::make_unique<MountProcess>(args, dir_.file("m" + tag), false, log,
                                            c.bus ? bus_env() : std::vector<std::string>{});
    ASSERT_TRUE(m->mounted()) << m->failure();
    const std::string folder = m->dir();

    // The daemon has this bus, or none at all.
    std::map<std::string, std::string> env = environment_of(m->daemon_pid());
    if (c.bus) {
      EXPECT_EQ(env["DBUS_SESSION_BUS_ADDRESS"], bus_->address());
    } else {
      EXPECT_EQ(env.count("DBUS_SESSION_BUS_ADDRESS"), 0U);
      EXPECT_NE(env["XDG_RUNTIME_DIR"], dir_.path());
      EXPECT_TRUE(empty_folder(env["XDG_RUNTIME_DIR"])) << env["XDG_RUNTIME_DIR"];
    }

    const RunResult r = run_program("bash", {"-c", REDIRECT}, folder);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.shown) {
      EXPECT_TRUE(svc.wait_for_calls(1, 5000));
    }
    EXPECT_EQ(m->unmount(), 0);
    m.reset();

    // Once the daemon has ended, all it sent has arrived.
    const std::vector<ServiceCall> got = svc.notifications();
    if (c.shown) {
      ASSERT_EQ(got.size(), 1U);
      EXPECT_EQ(got[0].app, "quivet-mount");
      // The file as the folder names it.
      const std::string& summary = got[0].summary;
      EXPECT_EQ(summary, "File not saved: n2");
      EXPECT_NE(got[0].body.find("n2 in " + folder + " "), std::string::npos) << got[0].body;
      EXPECT_NE(got[0].body.find("did not fit"), std::string::npos) << got[0].body;
    } else {
      EXPECT_EQ(svc.calls().size(), 0U) << (got.empty() ? "" : got[0].summary);
    }
    EXPECT_EQ(text_of(log), N2_NOT_COMMITTED);
    std::map<std::string, std::string> files = files_of(img);
    EXPECT_EQ(files["/n2"], OLD_N2);
    EXPECT_EQ(files["/n5"], "w\n");
  }
}

// A cartridge swapped in the bridge is found at the next open for writing:
// the user is told once, naming the folder. The file that was open across
// the swap fails its close, and is not told of again.
TEST_F(MountNotices, ASwapFoundIsShownOnceNamingTheFolder) {
  FakeNotifyd& svc = service();
  const std::string a = image_with("a");
  const std::string b = image_with("b");
  SimProcess sim(dir_.path(), a, {"--swap", b});
  ASSERT_TRUE(sim.running());
  const std::string log = dir_.file("m.log");
  auto m = std::make_unique<MountProcess>(std::vector<std::string>{"--device", sim.device()},
                                          dir_.file("m"), false, log, bus_env());
  ASSERT_TRUE(m->mounted()) << m->failure();
  const std::string folder = m->dir();
  const int held = open(m->path("held").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "before\n", 7), 7);

  sim.signal(SIGUSR1);
  const RunResult r = run_program("bash", {"-c", "echo x > new"}, folder);
  EXPECT_NE(r.status, 0) << "the redirect after the swap succeeded";
  EXPECT_EQ(close(held), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(svc.wait_for_calls(1, 5000));
  EXPECT_EQ(m->unmount(), 0);
  m.reset();

  const std::vector<ServiceCall> got = svc.notifications();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].app, "quivet-mount");
  EXPECT_EQ(got[0].summary, "Cartridge changed");
  EXPECT_NE(got[0].body.find(" " + folder + " "), std::string::npos) << got[0].body;
  EXPECT_EQ(count_of(text_of(log), "quivet-mount: " + sim.device() + ": the medium changed"), 1U)
      << text_of(log);
  sim.stop();
  EXPECT_EQ(files_of(b), (std::map<std::string, std::string>{{"/b", "b\n"}}));
}

// A write refused for room tells its program (head and the shell say "No
// space left on device"), and so do its flush and release as they repeat
// that refusal: logged, never shown; so is a truncation refused at once. A
// commit that fails only at the close (the image cannot be written), which
// a program may never check: shown, once.
TEST_F(MountNotices, ARefusedWriteIsLoggedButOnlyALossAtTheCloseIsShown) {
  FakeNotifyd& svc = service();
  const std::string img = image_with("kept");
  const std::string log = dir_.file("m.log");
  auto m = std::make_unique<MountProcess>(std::vector<std::string>{"--image", img},
                                          dir_.file("m"), false, log, bus_env());
  ASSERT_TRUE(m->mounted()) << m->failure();
  const RunResult r = run_program("bash", {"-c", "head -c 20000 /dev/zero > big"}, m->dir());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(write_in_one(m->path("big2"), std::vector<uint8_t>(20000, 'x')), ENOSPC);
  // A truncation that no commit could store is refused at once.
  EXPECT_EQ(truncate(m->path("kept").c_str(), 20000), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A commit that fails at the close, after the refusals' last releases:
  // once its notice has arrived, any notice of theirs would have.
  ASSERT_TRUE(log_holds(*m, "big2: not committed", 1, 5000)) << m->log();
  {
    const ImmutableFile frozen(img);
    if (!frozen.set()) GTEST_SKIP() << frozen.why_not();
    EXPECT_EQ(write_in_one(m->path("lost"), std::vector<uint8_t>(300, 'l')), EIO);
    EXPECT_TRUE(log_holds(*m, LOST, 1, 5000)) << m->log();
    EXPECT_TRUE(svc.wait_for_calls(1, 5000));
  }
  EXPECT_EQ(m->unmount(), 0);
  m.reset();

  const std::vector<ServiceCall> got = svc.notifications();
  ASSERT_EQ(got.size(), 1U);
  EXPECT_EQ(got[0].summary, "File not saved: lost");
  EXPECT_EQ(text_of(log),
            "quivet-mount: big: not committed: No space left on device\n"
            "quivet-mount: big2: not committed: No space left on device\n"
            + std::string(LOST));
  EXPECT_EQ(files_of(img), (std::map<std::string, std::string>{{"/kept", "kept\n"}}));
}

// Redirects whose commits fail at their closes (the image cannot be
// written), as bash never checks: each is shown once, as its own loss,
// and their closes do not add a notice of several failures together. A
// file whose fsync failed first is not shown.
TEST_F(MountNotices, EachRedirectWhoseCommitFailsAtItsCloseIsShownOnce) {
  FakeNotifyd& svc = service();
  const std::string img = image_with("kept");
  const std::string log = dir_.file("m.log");
  auto m = std::make_unique<MountProcess>(std::vector<std::string>{"--image", img},
                                          dir_.file("m"), false, log, bus_env());
  ASSERT_TRUE(m->mounted()) << m->failure();
  ASSERT_EQ(mkdir(m->path("d").c_str(), 0755), 0);
  const ImmutableFile frozen(img);
  if (!frozen.set()) GTEST_SKIP() << frozen.why_not();
  const RunResult r =
      run_program("bash", {"-c", "echo a > a; echo b > d/b; echo c > c; echo done"}, m->dir());
  EXPECT_EQ(r.out, "done\n") << r.err;
  // A program that asked with fsync heard of it: not shown.
  const int fd = open(m->path("s").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "s\n", 2), 2);
  EXPECT_EQ(fsync(fd), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(close(fd), -1);
  EXPECT_TRUE(svc.wait_for_calls(3, 5000));
  EXPECT_EQ(m->unmount(), 0);
  m.reset();

  const std::vector<ServiceCall> got = svc.notifications();
  std::vector<std::string> summaries;
  for (const ServiceCall& c : got) summaries.push_back(c.summary);
  EXPECT_EQ(summaries, (std::vector<std::string>{"File not saved: a", "File not saved: d/b",
                                                 "File not saved: c"}));
  for (const ServiceCall& c : got) {
    EXPECT_NE(c.body.find("Input/output error"), std::string::npos) << c.body;
  }
  EXPECT_EQ(text_of(log),
            "quivet-mount: a: not committed: Input/output error\n"
            "quivet-mount: d/b: not committed: Input/output error\n"
            "quivet-mount: c: not committed: Input/output error\n"
            "quivet-mount: s: not committed: Input/output error\n");
}

// What one round of copies took.
struct CopyFigures {
  double total_ms = 0;
  double slowest_ms = 0;
  double unmount_ms = 0;
};

constexpr int COPIES = 30;

// COPIES files copied in, each followed by one whose commit fails at its
// close, while the image cannot be written: a notice each time. The
// copies' times, and the unmount's.
void copy_round(MountProcess* m, const std::string& img, CopyFigures* fig) {
  for (int i = 0; i < COPIES; ++i) {
    const std::vector<uint8_t> data(300, static_cast<uint8_t>('a' + i % 26));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(write_in_one(m->path("c" + std::to_string(i % 10)), data), 0) << i;
    {
      // Until its last release has failed too, or that stores it.
      const ImmutableFile frozen(img);
      if (!frozen.set()) GTEST_SKIP() << frozen.why_not();
      EXPECT_EQ(write_in_one(m->path("lost"), data), EIO) << i;
      EXPECT_TRUE(log_holds(*m, LOST, static_cast<size_t>(i) + 1, 5000)) << i << m->log();
    }
    const double ms = ms_since(start);
    fig->total_ms += ms;
    if (ms > fig->slowest_ms) fig->slowest_ms = ms;
  }
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(m->unmount(), 0);
  fig->unmount_ms = ms_since(start);
}

// A service that takes every call and answers none holds only the
// notifier's thread: copies that raise a notice each go at the speed they
// go without a bus, and the unmount gives the notices up within its bound.
// A folder that waited for the bus would wait a call's timeout (2 s) at
// the first notice already.
TEST_F(MountNotices, AServiceThatNeverAnswersSlowsNeitherTheCopiesNorTheUnmount) {
  CopyFigures alone;
  {
    const std::string img = image_with("alone");
    MountProcess m({"--image", img}, dir_.file("alone"), false, dir_.file("alone.log"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    copy_round(&m, img, &alone);
    if (IsSkipped()) return;
    EXPECT_EQ(count_of(text_of(dir_.file("alone.log")), LOST), size_t{COPIES});
  }
  FakeNotifyd& svc = service({"--hang"});
  CopyFigures hung;
  const std::string img = image_with("hung");
  {
    MountProcess m({"--image", img}, dir_.file("hung"), false, dir_.file("hung.log"), bus_env());
    ASSERT_TRUE(m.mounted()) << m.failure();
    copy_round(&m, img, &hung);
    EXPECT_EQ(count_of(text_of(dir_.file("hung.log")), LOST), size_t{COPIES});
  }
  std::printf("[ figures  ] %d copies, each with a lost one: %.1f ms (slowest %.1f ms) without "
              "a bus, %.1f ms (slowest %.1f ms) with a service that never answers\n",
              COPIES, alone.total_ms, alone.slowest_ms, hung.total_ms, hung.slowest_ms);
  std::printf("[ figures  ] unmount: %.1f ms without a bus, %.1f ms with the service hung "
              "(stop bound %d ms, one call's timeout %d ms); the service got %zu calls\n",
              alone.unmount_ms, hung.unmount_ms, MOUNT_NOTIFY_STOP_MS, MOUNT_NOTIFY_CALL_MS,
              svc.calls().size());
  // The notices did go to the bus, and none was answered.
  EXPECT_GE(svc.notifications().size(), 1U);
  EXPECT_LT(hung.total_ms, alone.total_ms + MOUNT_NOTIFY_CALL_MS);
  EXPECT_LT(hung.unmount_ms, alone.unmount_ms + MOUNT_NOTIFY_STOP_MS + MOUNT_NOTIFY_CALL_MS);
  // Every copy is stored, the lost file nowhere.
  std::map<std::string, std::string> want = {{"/hung", "hung\n"}};
  for (int i = COPIES - 10; i < COPIES; ++i) {
    want["/c" + std::to_string(i % 10)] = std::string(300, static_cast<char>('a' + i % 26));
  }
  EXPECT_EQ(files_of(img), want);
}

}  // namespace
