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
#include <ctime>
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
// refused and writes nothing; a file open across the swap, read before it,
// keeps its bytes, but its close fails.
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
    char byte = 0;
    ASSERT_EQ(pread(fd, &byte, 1, 0), 1);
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

// ----- What cat shows across a change of the medium, right after cp -----

enum class Change { BRIDGE_SWAP, IMAGE_RENAMED_OVER, IMAGE_COPIED_OVER };

const char* name_of(Change c) {
  return c == Change::BRIDGE_SWAP          ? "cartridge swapped"
         : c == Change::IMAGE_RENAMED_OVER ? "image renamed over (mv)"
                                           : "image copied over (cp)";
}

enum Seen { OLD, NEW, FAILED_EIO, OTHER };

// What cat of path shows: one of the two versions, EIO, or something else.
Seen cat(const std::string& path, const std::vector<uint8_t>& old_bytes,
         const std::vector<uint8_t>& new_bytes) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return errno == EIO ? FAILED_EIO : OTHER;
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
  const int err = n < 0 ? errno : 0;
  close(fd);
  if (err != 0) return err == EIO ? FAILED_EIO : OTHER;
  return got == old_bytes ? OLD : got == new_bytes ? NEW : OTHER;
}

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<uint8_t> traded(std::vector<uint8_t> bytes) {
  std::swap(bytes[0], bytes[1]);
  return bytes;
}

// A medium with the first two bytes of each of files traded where they
// lie: files of the same sizes and checksums, under the same head.
std::vector<uint8_t> traded_on(std::vector<uint8_t> medium,
                               const std::vector<std::vector<uint8_t>>& files) {
  for (const std::vector<uint8_t>& f : files) {
    const auto at = std::search(medium.begin(), medium.end(), f.begin(), f.end());
    EXPECT_NE(at, medium.end());
    std::iter_swap(at, at + 1);
  }
  return medium;
}

// The folder over cartridge or image a, which holds /g; /f is copied in
// through it; then the medium is changed for b, which holds other bytes
// under /f and /g: under another head, or, same_head, the same head.
class AcrossAChange {
 public:
  AcrossAChange(const TempDir& dir, Change how, bool same_head) : dir_(dir), how_(how) {
    const std::string a0 = dir.file("a0.kvd");
    write_bytes(dir.file("g"), OLD_G);
    EXPECT_EQ(run_quivet({"--image", a0, "format", "16"}).status, 0);
    EXPECT_EQ(run_quivet({"--image", a0, "put", dir.file("g"), "/g"}).status, 0);
    if (same_head) {
      // What the copy will make of a0, as the folder makes it on an image.
      write_bytes(dir.file("p.kvd"), read_bytes(a0));
      {
        MountProcess m({"--image", dir.file("p.kvd")}, dir.file("pmnt"));
        EXPECT_TRUE(m.mounted()) << m.failure();
        EXPECT_EQ(write_in_one(m.path("f"), OLD_F), 0);
        EXPECT_EQ(m.unmount(), 0);
      }
      b_ = traded_on(read_bytes(dir.file("p.kvd")), {OLD_F, OLD_G});
      new_f = traded(OLD_F);
      new_g = traded(OLD_G);
    } else {
      const std::string other = dir.file("other.kvd");
      write_bytes(dir.file("f2"), NEW_F);
      write_bytes(dir.file("g2"), NEW_G);
      EXPECT_EQ(run_quivet({"--image", other, "format", "16"}).status, 0);
      EXPECT_EQ(run_quivet({"--image", other, "put", dir.file("f2"), "/f"}).status, 0);
      EXPECT_EQ(run_quivet({"--image", other, "put", dir.file("g2"), "/g"}).status, 0);
      b_ = read_bytes(other);
      new_f = NEW_F;
      new_g = NEW_G;
    }
    a_ = dir.file("a.kvd");
    write_bytes(a_, read_bytes(a0));
    write_bytes(dir.file("b.kvd"), b_);
    std::vector<std::string> medium = {"--image", a_};
    if (how == Change::BRIDGE_SWAP) {
      sim_ = std::make_unique<SimProcess>(dir.path(), a_,
                                          std::vector<std::string>{"--swap", dir.file("b.kvd")});
      EXPECT_TRUE(sim_->running());
      medium = {"--device", sim_->device()};
    }
    mount_ = std::make_unique<MountProcess>(medium, dir.file("mnt"));
    EXPECT_TRUE(mount_->mounted()) << mount_->failure();
    EXPECT_EQ(write_in_one(mount_->path("f"), OLD_F), 0);  // cp
    if (same_head) {
      const std::vector<uint8_t> a_now = read_bytes(a_);
      EXPECT_TRUE(std::equal(b_.begin(), b_.begin() + VOL_HEAD_BYTES, a_now.begin()))
          << "the other medium's head is not the one the copy left";
    }
  }
  ~AcrossAChange() {
    if (mount_) mount_->unmount();
  }
  bool ready() const { return mount_ && mount_->mounted(); }
  // Changes the medium; the time it is changed by.
  double change() {
    switch (how_) {
      case Change::BRIDGE_SWAP:
        sim_->signal(SIGUSR1);
        break;
      case Change::IMAGE_RENAMED_OVER:
        write_bytes(dir_.file("b.tmp"), b_);
        EXPECT_EQ(rename(dir_.file("b.tmp").c_str(), a_.c_str()), 0);
        break;
      case Change::IMAGE_COPIED_OVER:
        write_bytes(a_, b_);
        break;
    }
    return now_s();
  }
  Seen cat_f() { return cat(mount_->path("f"), OLD_F, new_f); }
  Seen cat_g() { return cat(mount_->path("g"), OLD_G, new_g); }
  std::string log() const { return mount_->log(); }

  static inline const std::vector<uint8_t> OLD_F = pattern(3000, 3);
  static inline const std::vector<uint8_t> NEW_F = pattern(3100, 5);
  static inline const std::vector<uint8_t> OLD_G = pattern(700, 11);
  static inline const std::vector<uint8_t> NEW_G = pattern(700, 13, 2);
  std::vector<uint8_t> new_f, new_g;

 private:
  const TempDir& dir_;
  Change how_;
  std::string a_;
  std::vector<uint8_t> b_;
  std::unique_ptr<SimProcess> sim_;
  std::unique_ptr<MountProcess> mount_;
};

struct ChangeCase {
  Change how;
  bool same_head;
};

std::string name_of(const ChangeCase& c) {
  return std::string(name_of(c.how)) + (c.same_head ? ", the same head" : ", another head");
}

// The changes of the medium the log tells of: a medium changed, or an
// image replaced (one line for both).
size_t changes_logged(const std::string& log) {
  return count_of(log, "the medium changed") + count_of(log, " was replaced; nothing was written");
}

// An image renamed over is found by its path, whatever its head.
size_t changes_due(const ChangeCase& c) {
  return c.same_head && c.how != Change::IMAGE_RENAMED_OVER ? 0u : 1u;
}

// cat right after cp reads what the folder kept; after a quiet 1.5 s it
// reads the new medium, even one whose head is byte for byte the old one's.
// A cartridge swapped (or an image copied over) for one of another head
// shows first, within the window, as a file off its checksum: that cat
// fails alone, and the next one reads the new medium at once.
TEST_F(MountSwapTest, ACatAfterAQuietMomentReadsTheNewMedium) {
  for (const ChangeCase c : {ChangeCase{Change::BRIDGE_SWAP, false},
                             ChangeCase{Change::BRIDGE_SWAP, true},
                             ChangeCase{Change::IMAGE_RENAMED_OVER, false},
                             ChangeCase{Change::IMAGE_RENAMED_OVER, true},
                             ChangeCase{Change::IMAGE_COPIED_OVER, false},
                             ChangeCase{Change::IMAGE_COPIED_OVER, true}}) {
    SCOPED_TRACE(name_of(c));
    TempDir round;
    AcrossAChange m(round, c.how, c.same_head);
    ASSERT_TRUE(m.ready());
    EXPECT_EQ(m.cat_f(), OLD);
    m.change();
    if (!c.same_head && c.how != Change::IMAGE_RENAMED_OVER) {
      // g was never read: within the window it is read from the new
      // medium under the old entry; past it, the new medium is found first.
      const Seen g = m.cat_g();
      EXPECT_TRUE(g == FAILED_EIO || g == NEW) << g;
      EXPECT_EQ(m.cat_f(), NEW) << "right after g";
    }
    usleep(1500000);
    EXPECT_EQ(m.cat_f(), NEW);
    EXPECT_EQ(m.cat_g(), NEW);
    EXPECT_EQ(changes_logged(m.log()), changes_due(c)) << m.log();
  }
}

// cat every 0.4 s across a change, right after cp: the reads within the
// window may show what the folder kept, at most one fails, and every read
// that begins more than a second after the change shows the new medium,
// however many reads came before it.
TEST_F(MountSwapTest, ReadsEveryFourTenthsOfASecondAcrossAChange) {
  for (const ChangeCase c : {ChangeCase{Change::BRIDGE_SWAP, false},
                             ChangeCase{Change::BRIDGE_SWAP, true},
                             ChangeCase{Change::IMAGE_RENAMED_OVER, false},
                             ChangeCase{Change::IMAGE_COPIED_OVER, false}}) {
    SCOPED_TRACE(name_of(c));
    TempDir round;
    AcrossAChange m(round, c.how, c.same_head);
    ASSERT_TRUE(m.ready());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(m.cat_f(), OLD) << "before the change";
      usleep(400000);
    }
    const double changed_at = m.change();
    std::vector<Seen> after;
    std::vector<double> began;  // seconds after the change
    // Until two reads have begun past the window, within a bound.
    for (int late = 0, k = 0; late < 2 && k < 25; ++k) {
      const double t = now_s() - changed_at;
      after.push_back(m.cat_f());
      began.push_back(t);
      if (t > 1.0) ++late;
      usleep(400000);
    }
    std::string shown;
    for (size_t j = 0; j < after.size(); ++j) {
      shown += " " + std::to_string(began[j]).substr(0, 4) + ":" + "ONEX"[after[j]];
    }
    // Old bytes, then at most one EIO, then the new bytes for good.
    size_t k = 0;
    while (k < after.size() && after[k] == OLD) ++k;
    if (k < after.size() && after[k] == FAILED_EIO) ++k;
    while (k < after.size() && after[k] == NEW) ++k;
    EXPECT_EQ(k, after.size()) << shown;
    for (size_t j = 0; j < after.size(); ++j) {
      if (began[j] > 1.0) {
        EXPECT_EQ(after[j], NEW) << shown;
      }
    }
    EXPECT_EQ(changes_logged(m.log()), changes_due(c)) << m.log();
  }
}

}  // namespace
