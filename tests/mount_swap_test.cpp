// A medium changed under the folder by hand, through the real FUSE mount:
// a cartridge swapped in the bridge (quivet-bridge-sim --swap), a bridge
// stopped and started again, an image copied over in place or renamed
// over. The daemon must never write a cartridge from another one's tree,
// and never report success for a file it did not store. Where FUSE cannot
// mount, every test here is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"

namespace {

// After the medium's name, which the lines begin with.
constexpr const char* CHANGED = ": the medium changed; it was read again and nothing was written\n";

RunResult sh(const std::string& command, const std::string& cwd = "") {
  return run_program("sh", {"-c", command}, cwd);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

VolState state_of_file(const std::string& path) { return vol_state_of(read_bytes(path)); }

// How many rounds the swap sweeps run: a few by default, more in the slow label.
int swap_seeds() {
  const char* n = std::getenv("QUIVET_SWAP_SEEDS");
  return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 3;
}

class MountSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }
  std::string log() const { return text_of(dir.file("mnt.log")); }

  TempDir dir;  // outlives every mount made in it
};

// ----- The swap sweep: a tree copied in file by file, the cartridge swapped
// between two of the files -----

// The files a round copies in, n0 to n7, of seeded sizes and bytes (never
// empty: each is whole on the medium once its close has returned).
std::vector<std::vector<uint8_t>> round_files(std::mt19937_64& rng) {
  std::vector<std::vector<uint8_t>> files(8);
  for (std::vector<uint8_t>& f : files) {
    f.resize(1 + rng() % 2400);
    for (uint8_t& b : f) b = static_cast<uint8_t>(rng());
  }
  return files;
}

// after holds every entry of before as it was and, beyond them, exactly the
// copied files of committed, each whole.
void expect_own_files_plus(const VolState& before, const VolState& after,
                           const std::vector<std::vector<uint8_t>>& files,
                           const std::set<size_t>& committed, const char* which) {
  SCOPED_TRACE(which);
  ASSERT_EQ(after.mount, VOL_OK);
  EXPECT_EQ(after.verify, VOL_OK);
  std::map<std::string, VisibleEntry> now;
  for (const VisibleEntry& e : after.tree) now[e.path] = e;
  for (const VisibleEntry& e : before.tree) {
    EXPECT_TRUE(now.count(e.path) != 0 && now[e.path] == e) << e.path << " lost or changed";
    now.erase(e.path);
  }
  for (size_t k : committed) {
    const std::string path = "/n" + std::to_string(k);
    EXPECT_TRUE(now.count(path) != 0 && now[path].bytes == files[k]) << path << " not stored whole";
    now.erase(path);
  }
  for (const auto& [path, e] : now) ADD_FAILURE() << path << " is on the medium, not committed to it";
}

enum class Swap { BRIDGE, IMAGE_IN_PLACE };

struct SweepFigures {
  int rounds = 0;
  int before = 0;  // files stored before the swap
  int after = 0;   // files stored on the new cartridge
  int refused = 0; // files refused (EIO) after the swap
};

// One round: cartridge A in the bridge (or image), the seeded copy, and
// cartridge B put in before file swap_at.
void swap_round(const TempDir& dir, Swap how, uint64_t seed, SweepFigures* fig) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  const std::string a = dir.file("a" + std::to_string(seed) + ".kvd");
  const std::string b = dir.file("b" + std::to_string(seed) + ".kvd");
  const std::vector<uint8_t> a_bytes = workload_medium(2 * seed + 1);
  const std::vector<uint8_t> b_bytes = workload_medium(2 * seed + 2);
  write_bytes(a, a_bytes);
  write_bytes(b, b_bytes);
  const VolState a_before = vol_state_of(a_bytes);
  const VolState b_before = vol_state_of(b_bytes);
  ASSERT_EQ(a_before.mount, VOL_OK);
  ASSERT_EQ(b_before.mount, VOL_OK);
  std::mt19937_64 rng(seed);
  const std::vector<std::vector<uint8_t>> files = round_files(rng);
  // The first round swaps right after the mount, before any change: what
  // the mount read must not be what the check sees.
  const size_t swap_at = seed == 1 ? 0 : 1 + rng() % (files.size() - 1);

  std::set<size_t> on_a, on_b;
  // The swap shows to the first change after it that reaches the medium;
  // two cartridges of the same head cannot be told apart, nor need to be.
  bool heads_differ = true;
  bool reached = false;
  std::string results;
  {
    std::unique_ptr<SimProcess> sim;
    std::vector<std::string> medium = {"--image", a};
    if (how == Swap::BRIDGE) {
      sim = std::make_unique<SimProcess>(dir.path(), a, std::vector<std::string>{"--swap", b});
      ASSERT_TRUE(sim->running());
      medium = {"--device", sim->device()};
    }
    MountProcess m(medium, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    for (size_t k = 0; k < files.size(); ++k) {
      if (k == swap_at) {
        const std::vector<uint8_t> a_now = read_bytes(a);
        heads_differ = !std::equal(b_bytes.begin(), b_bytes.begin() + VOL_HEAD_BYTES, a_now.begin());
        if (how == Swap::BRIDGE) sim->signal(SIGUSR1);
        if (how == Swap::IMAGE_IN_PLACE) write_bytes(a, b_bytes);  // cp b.kvd a.kvd
      }
      const int rc = write_in_one(m.path("n" + std::to_string(k)), files[k]);
      if (rc == 0) (k < swap_at ? on_a : on_b).insert(k);
      if (rc == EIO && k >= swap_at) ++fig->refused;
      if ((rc == 0 || rc == EIO) && k >= swap_at) reached = true;
      results += " " + std::to_string(rc);
    }
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_EQ(count_of(text_of(dir.file("mnt.log")), CHANGED), heads_differ && reached ? 1u : 0u)
        << "swap before file " << swap_at << ", results" << results << "\n"
        << text_of(dir.file("mnt.log"));
    std::filesystem::remove(dir.file("mnt.log"));
  }  // the emulator stops here and its images are whole
  if (how == Swap::BRIDGE) {
    expect_own_files_plus(a_before, state_of_file(a), files, on_a, "the cartridge taken out");
    expect_own_files_plus(b_before, state_of_file(b), files, on_b, "the cartridge put in");
  } else {
    expect_own_files_plus(b_before, state_of_file(a), files, on_b, "the image copied in");
  }
  fig->rounds += 1;
  fig->before += static_cast<int>(on_a.size());
  fig->after += static_cast<int>(on_b.size());
}

TEST_F(MountSwapTest, CartridgeSwappedBetweenTwoFilesOfACopyLosesNothing) {
  for (Swap how : {Swap::BRIDGE, Swap::IMAGE_IN_PLACE}) {
    SCOPED_TRACE(how == Swap::BRIDGE ? "bridge" : "image copied over in place");
    SweepFigures fig;
    for (int seed = 1; seed <= swap_seeds(); ++seed) swap_round(dir, how, seed, &fig);
    std::printf("[ figures  ] %s: %d rounds; %d files stored before the swap, %d refused with EIO "
                "after it, %d stored on the new cartridge\n",
                how == Swap::BRIDGE ? "bridge" : "image", fig.rounds, fig.before, fig.refused,
                fig.after);
    EXPECT_GT(fig.after, 0);
  }
}

// The change or writable open that first meets the new cartridge is
// refused and writes nothing; a file open across the swap keeps its bytes,
// but its close fails.
TEST_F(MountSwapTest, TheChangeThatMeetsASwapWritesNothingAndOpenFilesFailTheirClose) {
  write_bytes(dir.file("keep"), pattern(700, 3));
  const std::string a = dir.file("a.kvd");
  const std::string b = dir.file("b.kvd");
  ASSERT_EQ(run_quivet({"--image", a, "format", "16"}).status, 0);
  ASSERT_EQ(run_quivet({"--image", a, "put", dir.file("keep"), "/keep"}).status, 0);
  write_bytes(b, used_medium());
  const VolState b_before = state_of_file(b);
  SimProcess sim(dir.path(), a, {"--swap", b});
  ASSERT_TRUE(sim.running());
  {
    MountProcess m({"--device", sim.device()}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    const int fd = open(m.path("keep").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    sim.signal(SIGUSR1);
    EXPECT_EQ(write_in_one(m.path("new"), pattern(300, 5)), EIO);
    EXPECT_EQ(state_of_file(b), b_before);  // not a byte written
    std::vector<uint8_t> got(700);
    EXPECT_EQ(pread(fd, got.data(), got.size(), 0), 700);
    EXPECT_EQ(got, pattern(700, 3));
    EXPECT_EQ(pwrite(fd, "x", 1, 0), 1);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EIO);
    // The folder is the new cartridge's now, and takes changes again.
    EXPECT_EQ(write_in_one(m.path("new"), pattern(300, 5)), 0);
    EXPECT_TRUE(file_exists(m.path("b.bin")));
    EXPECT_FALSE(file_exists(m.path("keep")));
    // The first one back in: a listing after a second without an exchange
    // reads the head again and shows it.
    sim.signal(SIGUSR1);
    usleep(1100000);
    EXPECT_EQ(sh("ls mnt", dir.path()).out, "keep\n");
    // The second one back in, after a quiet second: the redirect's open is
    // the first to find it, and fails where the shell sees it, storing
    // nothing; the next one works on that cartridge.
    sim.signal(SIGUSR1);
    usleep(1100000);
    const RunResult first = sh("echo y > mnt/y", dir.path());
    EXPECT_NE(first.status, 0);
    EXPECT_NE(first.err.find("Input/output error"), std::string::npos) << first.err;
    EXPECT_EQ(sh("echo z > mnt/z", dir.path()).status, 0);
    EXPECT_EQ(m.unmount(), 0);
  }
  EXPECT_EQ(count_of(log(), CHANGED), 3u) << log();
  sim.stop();
  const VolState b_after = state_of_file(b);
  EXPECT_EQ(b_after.verify, VOL_OK);
  EXPECT_EQ(b_after.tree.size(), b_before.tree.size() + 2);  // new and z, not y
  EXPECT_EQ(b_after.tree.back().bytes, std::vector<uint8_t>({'z', '\n'}));
  const VolState a_after = state_of_file(a);
  ASSERT_EQ(a_after.tree.size(), 1u);
  EXPECT_EQ(a_after.tree[0].bytes, pattern(700, 3));
}

// A cartridge that holds no volume fails every operation with EIO, logged
// once, and the daemon stays; the cartridge put back in just works.
TEST_F(MountSwapTest, NoVolumeInTheBridgeFailsEveryOperationUntilOneIsBack) {
  const std::string a = dir.file("a.kvd");
  ASSERT_EQ(run_quivet({"--image", a, "format", "16"}).status, 0);
  write_bytes(dir.file("blank.kvd"), std::vector<uint8_t>(16384, 0));
  SimProcess sim(dir.path(), a, {"--swap", dir.file("blank.kvd")});
  ASSERT_TRUE(sim.running());
  {
    MountProcess m({"--device", sim.device()}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    EXPECT_EQ(write_in_one(m.path("a"), pattern(400, 3)), 0);
    sim.signal(SIGUSR1);
    EXPECT_EQ(write_in_one(m.path("b"), pattern(400, 5)), EIO);
    for (const char* step : {"ls mnt", "cat mnt/a", "mkdir mnt/d", "df mnt"}) {
      const RunResult r = sh(step, dir.path());
      EXPECT_NE(r.status, 0) << step;
      EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << step << ": " << r.err;
    }
    EXPECT_EQ(read_bytes(dir.file("blank.kvd")), std::vector<uint8_t>(16384, 0));
    sim.signal(SIGUSR1);
    EXPECT_EQ(write_in_one(m.path("c"), pattern(400, 7)), 0);
    EXPECT_EQ(read_bytes(m.path("a")), pattern(400, 3));
    EXPECT_EQ(m.unmount(), 0);
  }
  EXPECT_EQ(count_of(log(), "quivet-mount: " + sim.device() + ": the medium cannot be used:"), 1u)
      << log();
  EXPECT_EQ(count_of(log(), "quivet-mount: " + sim.device() + ": the medium can be used again\n"),
            1u)
      << log();
  EXPECT_EQ(count_of(log(), CHANGED), 0u) << log();
  sim.stop();
  const VolState after = state_of_file(a);
  EXPECT_EQ(after.verify, VOL_OK);
  ASSERT_EQ(after.tree.size(), 2u);
  EXPECT_EQ(after.tree[0].path, "/a");
  EXPECT_EQ(after.tree[1].path, "/c");
}

// The bridge stopped and started again on the same --link path: a shell
// redirect right after the stop does not succeed unless its file is
// stored, and the folder works again once the bridge is back.
TEST_F(MountSwapTest, BridgeStoppedAndStartedAgainIsFoundAgain) {
  const std::string a = dir.file("a.kvd");
  ASSERT_EQ(run_quivet({"--image", a, "format", "16"}).status, 0);
  auto sim = std::make_unique<SimProcess>(dir.path(), a);
  ASSERT_TRUE(sim->running());
  MountProcess m({"--device", sim->device()}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  EXPECT_EQ(write_in_one(m.path("a"), pattern(400, 3)), 0);
  sim.reset();
  const int redirect = sh("echo x > mnt/b", dir.path()).status;
  EXPECT_NE(sh("ls mnt", dir.path()).status, 0);
  sim = std::make_unique<SimProcess>(dir.path(), a);
  ASSERT_TRUE(sim->running());
  EXPECT_EQ(sh("echo y > mnt/c", dir.path()).status, 0);
  EXPECT_EQ(text_of(m.path("c")), "y\n");
  EXPECT_EQ(read_bytes(m.path("a")), pattern(400, 3));
  EXPECT_EQ(m.unmount(), 0);
  sim.reset();
  const VolState after = state_of_file(a);
  EXPECT_EQ(after.verify, VOL_OK);
  std::set<std::string> names;
  for (const VisibleEntry& e : after.tree) names.insert(e.path);
  EXPECT_NE(redirect, 0) << "echo x > mnt/b succeeded with the bridge stopped";
  EXPECT_EQ(names.count("/b"), 0u);
  EXPECT_EQ(names.count("/a") + names.count("/c"), 2u);
}

// An image renamed over while mounted (mv, rsync, editors): the first
// change after it fails with EIO and writes nothing, and the folder then
// serves the file now at the path. The file renamed over (kept by a hard
// link, or moved away first) is never written again. The image is named by
// a relative path, which the daemon in the background, working from "/",
// must still find.
TEST_F(MountSwapTest, ImageRenamedOverFailsTheFirstChangeAndServesTheNewFile) {
  enum class Keep { HARD_LINK, MOVED_AWAY };
  struct Case {
    bool background;
    Keep keep;
  };
  for (const Case c : {Case{false, Keep::HARD_LINK}, Case{false, Keep::MOVED_AWAY},
                       Case{true, Keep::HARD_LINK}, Case{true, Keep::MOVED_AWAY}}) {
    SCOPED_TRACE(std::string(c.background ? "in the background" : "in the foreground") +
                 (c.keep == Keep::HARD_LINK ? ", the old file hard-linked"
                                            : ", the old file moved away first"));
    const std::string img = dir.file("card.kvd");
    const std::string kept = dir.file(c.keep == Keep::HARD_LINK ? "link.kvd" : "away.kvd");
    std::filesystem::remove(img);
    std::filesystem::remove(kept);
    ASSERT_EQ(run_quivet({"--image", img, "format", "16"}).status, 0);
    ASSERT_EQ(run_quivet({"--image", dir.file("new.kvd"), "format", "32"}).status, 0);
    if (c.keep == Keep::HARD_LINK) {
      ASSERT_EQ(link(img.c_str(), kept.c_str()), 0);
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    auto m = std::make_unique<MountProcess>(std::vector<std::string>{"--image", "card.kvd"},
                                            dir.file("mnt"), c.background);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(m->mounted()) << m->failure();
    EXPECT_EQ(write_in_one(m->path("a"), pattern(400, 3)), 0);
    const std::vector<uint8_t> old_bytes = read_bytes(img);
    ASSERT_EQ(state_of_file(img).tree.size(), 1u);  // a, committed at its close
    if (c.keep == Keep::MOVED_AWAY) {
      ASSERT_EQ(rename(img.c_str(), kept.c_str()), 0);
    }
    ASSERT_EQ(rename(dir.file("new.kvd").c_str(), img.c_str()), 0);
    EXPECT_EQ(write_in_one(m->path("b"), pattern(400, 5)), EIO);
    // Later changes go to the file at the path.
    EXPECT_EQ(sh("mkdir mnt/d", dir.path()).status, 0);
    EXPECT_EQ(write_in_one(m->path("d/c"), pattern(300, 9)), 0);
    EXPECT_EQ(sh("ls mnt", dir.path()).out, "d\n");
    EXPECT_EQ(m->unmount(), 0);
    m.reset();
    EXPECT_EQ(read_bytes(kept), old_bytes) << "the file renamed over was written";
    const VolState now = state_of_file(img);
    EXPECT_EQ(now.verify, VOL_OK);
    EXPECT_EQ(now.total_blocks, 128u);  // the 32 KiB image
    ASSERT_EQ(now.tree.size(), 2u) << vol_state_describe(now);
    EXPECT_EQ(now.tree[0].path, "/d");
    EXPECT_EQ(now.tree[1].path, "/d/c");
    EXPECT_EQ(now.tree[1].bytes, pattern(300, 9));
    if (!c.background) {
      // The create of b found it, and that one event is one line, with
      // the image's absolute path.
      EXPECT_EQ(log(), "quivet-mount: " + img + " was replaced; nothing was written\n");
    }
    std::filesystem::remove(dir.file("mnt.log"));
  }
}

}  // namespace
