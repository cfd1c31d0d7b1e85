// One run at a time on an image or a bridge line: the second one is turned
// away before it reads or writes anything.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "backend/bridge.h"
#include "backend/image.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/sim_thread.h"

namespace {

// Another open of the file that holds (or tries to take) its lock.
class OtherOpen {
 public:
  // O_CLOEXEC keeps the descriptor out of the programs the tests start: a flock belongs to the
  // open file, so an inherited copy would keep the lock alive after this object is gone. O_NOCTTY
  // matters for a bridge line, which must not become the controlling terminal.
  explicit OtherOpen(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  // There is no explicit unlock: closing the only descriptor drops the lock. The scope of an
  // OtherOpen is therefore how long the lock is held.
  ~OtherOpen() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would share the number in fd_ and close it twice, dropping the lock early.
  OtherOpen(const OtherOpen&) = delete;
  OtherOpen& operator=(const OtherOpen&) = delete;
  // Does not wait. Two opens of one file conflict under flock even within one process, so this
  // also probes locks taken in-process by image_open and bridge_open. False means either that the
  // lock is held or that the open failed.
  bool try_lock() const { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// The message repeats the path exactly as the run was given it, so callers pass the same string
// here and to the run.
std::string in_use(const std::string& path) {
  return "quivet: " + path + " is in use by another process\n";
}

struct LockedCase {
  const char* label;
  std::vector<std::string> args;  // after --image PATH
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.label; }

class LockedImage : public ::testing::TestWithParam<LockedCase> {};

TEST_P(LockedImage, SecondRunFailsAndWritesNothing) {
  TempDir dir;
  const std::string img = dir.file("a.img");
  write_bytes(dir.file("local.bin"), pattern(300));
  const std::vector<uint8_t> before = Fixture::formatted(10).bytes();
  write_bytes(img, before);

  // Must outlive the run below; as a local of the test it holds the lock until the last check.
  OtherOpen holder(img);
  ASSERT_TRUE(holder.try_lock());
  std::vector<std::string> args = {"--image", img};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run_quivet(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, in_use(img));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_bytes(img), before);
}

// The word that is no command gets the same message as the others, which shows that the lock is
// tried before the command word is judged.
const LockedCase LOCKED_CASES[] = {
    {"info", {"info"}},
    {"format", {"format", "8"}},
    {"raw_write", {"raw-write", "local.bin"}},
    {"put", {"put", "local.bin", "/f"}},
    {"mkdir", {"mkdir", "/d"}},
    {"unknown_word", {"frobnicate"}},
};

INSTANTIATE_TEST_SUITE_P(Commands, LockedImage, ::testing::ValuesIn(LOCKED_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ImageLock, FreedLockLetsTheNextRunIn) {
  TempDir dir;
  const std::string img = dir.file("a.img");
  write_bytes(img, Fixture::formatted(8).bytes());
  {
    // The block ends this holder, and with it the lock, before the second run starts.
    OtherOpen holder(img);
    ASSERT_TRUE(holder.try_lock());
    EXPECT_EQ(run_quivet({"--image", img, "info"}).status, 1);
  }
  const RunResult r = run_quivet({"--image", img, "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("files:          0\n"), std::string::npos) << r.out;
}

// Without the lock both runs would build on the same active copy and write
// the same standby location, and one success would be silently lost.
TEST(ImageLock, ConcurrentChangesAreNeverLost) {
  TempDir dir;
  const std::string img = dir.file("a.img");
  write_bytes(img, Fixture::formatted(64).bytes());
  write_bytes(dir.file("local.bin"), pattern(200));
  std::vector<std::string> kept;
  for (int round = 0; round < 7; ++round) {
    // Each put has a name of its own, so no later success can replace an earlier file and hide its
    // loss.
    const std::string names[2] = {"a" + std::to_string(round), "b" + std::to_string(round)};
    // Each thread writes only its own element, and both are read after the join, so no further
    // locking is needed.
    RunResult results[2];
    auto put = [&](int i) {
      results[i] = run_quivet({"--image", img, "put", "local.bin", names[i]}, dir.path());
    };
    std::thread other(put, 1);
    put(0);
    other.join();
    // Both runs may succeed if they happen not to overlap. A run that fails must have failed on
    // the lock and for no other reason.
    for (int i = 0; i < 2; ++i) {
      if (results[i].status == 0) {
        kept.push_back(names[i]);
      } else {
        EXPECT_EQ(results[i].err, in_use(img)) << names[i];
      }
    }
  }
  const RunResult ls = run_quivet({"--image", img, "ls"});
  ASSERT_EQ(ls.status, 0) << ls.err;
  for (const std::string& name : kept) {
    EXPECT_NE(ls.out.find(name + " "), std::string::npos)
        << name << " was reported written:\n" << ls.out;
  }
}

TEST(ImageLock, HeldFromOpenUntilClose) {
  TempDir dir;
  const std::string img = dir.file("a.img");
  // Three bytes are no volume, yet the open succeeds: the lock does not depend on what the image
  // holds.
  write_bytes(img, {1, 2, 3});
  Backend b{};
  ASSERT_EQ(image_open(&b, img.c_str(), 0), 0);
  // The temporary closes at the end of the statement, so the probe leaves no lock of its own
  // behind.
  EXPECT_FALSE(OtherOpen(img).try_lock());

  Backend second{};
  // A refused open must leave the caller's Backend as it was; the marker would show an early write
  // to its name.
  second.name = "sentinel";
  EXPECT_EQ(image_open(&second, img.c_str(), 1), -1);
  EXPECT_STREQ(second.name, "sentinel");

  backend_close(&b);
  EXPECT_TRUE(OtherOpen(img).try_lock());
}

TEST(ImageLock, CreateOfAMissingImageTakesTheLockToo) {
  TempDir dir;
  const std::string img = dir.file("new.img");
  Backend b{};
  ASSERT_EQ(image_open(&b, img.c_str(), 1), 0);
  EXPECT_FALSE(OtherOpen(img).try_lock());
  backend_close(&b);
}

TEST(BridgeLock, SecondRunOnTheLineSendsNoFrame) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(10).bytes());
  const std::vector<uint8_t> before = read_bytes(dir.file("c.kvd"));
  SimProcess sim(dir.path(), dir.file("c.kvd"), {"--log", dir.file("log")});
  ASSERT_TRUE(sim.running());
  {
    // Held only within this block, so that the same mkdir can succeed afterwards and show that the
    // lock alone stopped it.
    OtherOpen holder(sim.device());
    ASSERT_TRUE(holder.try_lock());
    const RunResult r = run_quivet({"--device", sim.device(), "mkdir", "/d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, in_use(sim.device()));
    EXPECT_EQ(r.out, "");
  }
  // An empty simulator log means that not even an identify frame was sent before the refusal.
  EXPECT_EQ(read_bytes(dir.file("log")), std::vector<uint8_t>());
  EXPECT_EQ(read_bytes(dir.file("c.kvd")), before);

  const RunResult r = run_quivet({"--device", sim.device(), "mkdir", "/d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "mkdir: /d: OK\n");
  EXPECT_EQ(sim.stop(), 0);
}

TEST(BridgeLock, HeldWhileTheBridgeIsOpen) {
  SimThread t(Fixture::formatted(8).bytes());
  t.start();
  Backend b{};
  ASSERT_EQ(bridge_open(&b, t.path().c_str(), 0), 0);
  EXPECT_FALSE(OtherOpen(t.path()).try_lock());

  Backend second{};
  second.name = "sentinel";
  // bridge_open prints the message itself, in this process, so its error output has to be captured
  // rather than taken from a run.
  const Captured r = capture_run([&] { return bridge_open(&second, t.path().c_str(), 0); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, in_use(t.path()));
  EXPECT_STREQ(second.name, "sentinel");
  backend_close(&b);
  // The log belongs to the simulator's thread until the join, so it is read only after it.
  t.join();
  EXPECT_EQ(t.log.size(), 1u);  // the first open's identify exchange, nothing from the second
}

}  // namespace
