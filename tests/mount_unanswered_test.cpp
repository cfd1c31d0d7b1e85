// quivet-mount over a bridge that stops answering or goes away while the
// folder is mounted, through the real FUSE mount over quivet-bridge-sim: an
// emulator stopped with SIGSTOP fails each operation with EIO once the
// bridge's wait runs out, and the folder works again after SIGCONT; an
// emulator killed leaves a device that cannot be opened, which the log says
// once until something changes. Where FUSE cannot mount, every test here is
// skipped with the reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"

namespace {

// An operation in the folder that does not come back within this long
// hangs: the bridge's wait is 5 s, and an operation may meet it twice (the
// exchange, then the identify exchange of opening the bridge again).
constexpr int HANG_MS = 40000;

struct Timed {
  int err = -1;     // the errno the operation ended with, 0 for success, -1: it hung
  long ms = 0;
  pid_t stuck = -1; // the child of an operation that hung, killed but not yet ended
};

// Runs op in a child process, which cannot hold the test up for longer
// than HANG_MS: op gives 0 or an errno. A request the daemon has taken is
// waited for even by a killed process, so a child that hung is left to end
// once the daemon answers (see Timed::stuck).
Timed timed(const std::function<int()>& op) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) _exit(op());
  Timed t;
  int wstatus = 0;
  for (int waited = 0; pid > 0 && waited < HANG_MS; waited += 10) {
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      t.err = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      break;
    }
    usleep(10000);
  }
  if (pid > 0 && t.err == -1) {
    kill(pid, SIGKILL);
    t.stuck = pid;
  }
  t.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
             .count();
  return t;
}

int stat_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// opendir and readdir to the end, as ls does.
int list_of(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return errno;
  errno = 0;
  while (readdir(d) != nullptr) {
  }
  const int err = errno;
  closedir(d);
  return err;
}

// Reads the whole file, as cat does; EBADMSG when its bytes are not want.
int read_of(const std::string& path, const std::vector<uint8_t>& want) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  std::vector<uint8_t> got(want.size() + 1);
  size_t have = 0;
  for (ssize_t n; (n = read(fd, got.data() + have, got.size() - have)) != 0; have += n) {
    if (n < 0) {
      const int err = errno;
      close(fd);
      return err;
    }
  }
  close(fd);
  got.resize(have);
  return got == want ? 0 : EBADMSG;
}

class FolderOverSim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }
  /// A 16 KiB image holding /f with f's bytes: its path.
  std::string card_holding(const std::vector<uint8_t>& f) {
    const std::string img = dir.file("card.kvd");
    EXPECT_EQ(run_quivet({"--image", img, "format", "16"}).status, 0);
    write_bytes(dir.file("f"), f);
    EXPECT_EQ(run_quivet({"--image", img, "put", dir.file("f"), "/f"}).status, 0);
    return img;
  }
  TempDir dir;  // outlives every mount and emulator made in it
};

// These wait out the bridge's 5 s wait many times: the label slow.
class SlowMountUnanswered : public FolderOverSim {};

// The emulator stopped while mounted: stat, a listing and a read each fail
// with EIO after the bridge's wait, none hangs. After SIGCONT a read of the
// file succeeds again, and a new file is stored whole or not at all.
TEST_F(SlowMountUnanswered, StoppedBridgeFailsWithEioUntilItGoesOn) {
  const std::vector<uint8_t> f = pattern(700, 3);
  const std::string img = card_holding(f);
  ASSERT_FALSE(HasFailure());
  SimProcess sim(dir.path(), img);
  ASSERT_TRUE(sim.running());
  MountProcess m({"--device", sim.device()}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(read_of(m.path("f"), f), 0);

  sim.signal(SIGSTOP);
  // Past the time within which the folder trusts its last exchange. The
  // listing goes first: until an exchange has failed, a stat is answered
  // from the tree the folder holds, without one.
  usleep(1500000);
  const std::pair<const char*, std::function<int()>> steps[] = {
      {"ls", [&] { return list_of(m.dir()); }},
      {"stat", [&] { return stat_of(m.path("f")); }},
      {"cat", [&] { return read_of(m.path("f"), f); }},
      {"ls again", [&] { return list_of(m.dir()); }},
      {"stat again", [&] { return stat_of(m.path("f")); }},
  };
  for (const auto& [name, op] : steps) {
    const Timed t = timed(op);
    EXPECT_EQ(t.err, EIO) << name << " after " << t.ms << " ms (-1: still waiting)";
    if (t.stuck > 0) {
      sim.signal(SIGCONT);  // what the folder waits for, so that the test can go on
      waitpid(t.stuck, nullptr, 0);
      break;
    }
  }
  sim.signal(SIGCONT);

  // The answers the emulator now gives to requests of the links that gave
  // up may meet the next link; within a few operations the folder reads.
  Timed back;
  int tries = 0;
  for (const auto start = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - start < std::chrono::seconds(30);) {
    ++tries;
    back = timed([&] { return read_of(m.path("f"), f); });
    if (back.err == 0) break;
    usleep(200000);
  }
  EXPECT_EQ(back.err, 0) << "no read of f succeeded in " << tries << " tries after SIGCONT";
  const std::vector<uint8_t> g = pattern(1500, 5);
  const Timed wrote = timed([&] { return write_in_one(m.path("g"), g); });
  EXPECT_TRUE(wrote.err == 0 || wrote.err == EIO) << wrote.err;
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(sim.stop(), 0);

  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
  const VolState after = vol_state_of(read_bytes(img));
  ASSERT_EQ(after.mount, VOL_OK);
  ASSERT_EQ(after.verify, VOL_OK);
  std::map<std::string, std::vector<uint8_t>> held;
  for (const VisibleEntry& e : after.tree) held[e.path] = e.bytes;
  EXPECT_EQ(held["/f"], f);
  if (wrote.err == 0) {
    EXPECT_EQ(held.count("/g"), 1u);
    EXPECT_EQ(held["/g"], g);
  } else {
    EXPECT_EQ(held.count("/g"), 0u);
  }
  EXPECT_EQ(held.size(), wrote.err == 0 ? 2u : 1u);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MountBridgeGone : public FolderOverSim {
 protected:
  std::string log_since(size_t* seen) {
    const std::vector<uint8_t> bytes = read_bytes(dir.file("mnt.log"));
    const std::string all(bytes.begin(), bytes.end());
    const std::string added = all.substr(std::min(*seen, all.size()));
    *seen = all.size();
    return added;
  }
};

// The emulator killed: its device is gone, and every operation in the
// folder fails with EIO while each tries to open the bridge again. The log
// says so once, not at every attempt; once the bridge is back and gone
// again, it says so once more.
TEST_F(MountBridgeGone, AFailedReopenIsLoggedOnceUntilSomethingChanges) {
  const std::vector<uint8_t> f = pattern(700, 3);
  const std::string img = card_holding(f);
  ASSERT_FALSE(HasFailure());
  auto sim = std::make_unique<SimProcess>(dir.path(), img);
  ASSERT_TRUE(sim->running());
  MountProcess m({"--device", sim->device()}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(read_of(m.path("f"), f), 0);
  size_t seen = 0;
  log_since(&seen);

  const std::pair<const char*, std::function<int()>> steps[] = {
      {"cat", [&] { return read_of(m.path("f"), f); }},
      {"ls", [&] { return list_of(m.dir()); }},
      {"stat", [&] { return stat_of(m.path("f")); }},
      {"write", [&] { return write_in_one(m.path("g"), pattern(300)); }},
      {"mkdir", [&] { return mkdir(m.path("d").c_str(), 0755) == 0 ? 0 : errno; }},
      {"cat again", [&] { return read_of(m.path("f"), f); }},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first time the bridge is gone" : "gone again");
    sim->signal(SIGKILL);  // gone at once: no goodbye, the link left dangling
    sim.reset();
    for (const auto& [name, op] : steps) {
      const Timed t = timed(op);
      EXPECT_EQ(t.err, EIO) << name << " after " << t.ms << " ms (-1: still waiting)";
      if (t.stuck > 0) waitpid(t.stuck, nullptr, 0);  // ends with the bridge's wait
    }
    const std::string gone = log_since(&seen);
    EXPECT_EQ(count_of(gone, "cannot open "), 0u) << gone;
    EXPECT_LE(count_of(gone, "cannot be opened"), 1u) << gone;
    EXPECT_EQ(count_of(gone, "the medium cannot be used: "), 1u) << gone;

    // Something changes: the bridge is back, and the folder works again.
    sim = std::make_unique<SimProcess>(dir.path(), img);
    ASSERT_TRUE(sim->running());
    const Timed back = timed([&] { return read_of(m.path("f"), f); });
    EXPECT_EQ(back.err, 0) << "after " << back.ms << " ms";
    log_since(&seen);
  }
  EXPECT_EQ(m.unmount(), 0);
  sim.reset();
  const VolState after = vol_state_of(read_bytes(img));
  ASSERT_EQ(after.verify, VOL_OK);
  ASSERT_EQ(after.tree.size(), 1u);
  EXPECT_EQ(after.tree[0].bytes, f);
}

}  // namespace
