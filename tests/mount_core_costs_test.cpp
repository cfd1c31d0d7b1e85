// What each of the folder's changes costs the medium, counted on the memory
// medium: one head read for each call that checks the medium (an open that
// may write, a create, a change of a name, a truncation, a flush that
// commits), and one commit for each change a user makes. And what a
// rewrite, a touch and a cat cost over the bridge, counted in exchanges on
// the emulator.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/frame.h"
#include "mount/ops.h"
#include "tests/support/mem_mount.h"
#include "tests/support/fixture.h"
#include "tests/support/sim_thread.h"

namespace {

struct Cost {
  int head_reads;
  int commits;
};

// The medium holds /f (100 bytes) and the empty directory /d.
Cost cost_of(const std::function<void(MountFs*)>& op) {
  MemMount m(formatted_medium(16));
  EXPECT_EQ(m.started(), 0);
  EXPECT_EQ(mount_write_all(m.fs(), "/f", pattern(100)), 0);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), 0);
  m.medium.read_lens.clear();
  const uint16_t generation = m.fs()->held.vol.active.generation;
  op(m.fs());
  Cost c{};
  for (size_t len : m.medium.read_lens) c.head_reads += len == VOL_HEAD_BYTES ? 1 : 0;
  c.commits = static_cast<uint16_t>(m.fs()->held.vol.active.generation - generation);
  return c;
}

TEST(MountCoreCosts, OneHeadReadPerCheckingCallAndOneCommitPerChange) {
  const std::vector<uint8_t> data = pattern(200);
  const char* bytes = reinterpret_cast<const char*>(data.data());
  struct Row {
    const char* name;
    std::function<void(MountFs*)> op;
    int head_reads;
    int commits;
  };
  const Row rows[] = {
      {"create, write, close",
       [&](MountFs* fs) {
         uint64_t fh = 0;
         EXPECT_EQ(mount_create(fs, "/n", O_WRONLY | O_CREAT, &fh), 0);
         EXPECT_EQ(mount_write(fs, fh, bytes, data.size(), 0), 200);
         EXPECT_EQ(mount_flush(fs, fh), 0);
         EXPECT_EQ(mount_release(fs, fh), 0);
       },
       2, 1},
      {"rewrite",
       [&](MountFs* fs) {
         uint64_t fh = 0;
         EXPECT_EQ(mount_open(fs, "/f", O_WRONLY | O_TRUNC, &fh), 0);
         EXPECT_EQ(mount_write(fs, fh, bytes, data.size(), 0), 200);
         EXPECT_EQ(mount_flush(fs, fh), 0);
         EXPECT_EQ(mount_release(fs, fh), 0);
       },
       2, 1},
      {"truncate by path", [&](MountFs* fs) { EXPECT_EQ(mount_truncate(fs, "/f", 0, 50), 0); }, 1,
       1},
      {"ftruncate",
       [&](MountFs* fs) {
         uint64_t fh = 0;
         EXPECT_EQ(mount_open(fs, "/f", O_RDWR, &fh), 0);
         EXPECT_EQ(mount_truncate(fs, nullptr, fh, 50), 0);
         EXPECT_EQ(mount_flush(fs, fh), 0);
         EXPECT_EQ(mount_release(fs, fh), 0);
       },
       3, 1},
      {"rename of a committed file",
       [&](MountFs* fs) { EXPECT_EQ(mount_rename(fs, "/f", "/g", 0), 0); }, 1, 1},
      {"rename of a new file not yet committed",
       [&](MountFs* fs) {
         uint64_t fh = 0;
         EXPECT_EQ(mount_create(fs, "/n", O_WRONLY | O_CREAT, &fh), 0);
         EXPECT_EQ(mount_write(fs, fh, bytes, data.size(), 0), 200);
         EXPECT_EQ(mount_rename(fs, "/n", "/m", 0), 0);
         EXPECT_EQ(mount_release(fs, fh), 0);
       },
       2, 1},
      {"unlink", [&](MountFs* fs) { EXPECT_EQ(mount_unlink(fs, "/f"), 0); }, 1, 1},
      {"mkdir", [&](MountFs* fs) { EXPECT_EQ(mount_mkdir(fs, "/e"), 0); }, 1, 1},
      {"rmdir", [&](MountFs* fs) { EXPECT_EQ(mount_rmdir(fs, "/d"), 0); }, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Cost c = cost_of(r.op);
    EXPECT_EQ(c.head_reads, r.head_reads);
    EXPECT_EQ(c.commits, r.commits);
  }
}

// ----- Exchanges over the bridge -----

// What the job needs, from the protocol: a bridge moves at most 1024 bytes
// in one exchange, a write and its read-back are an exchange each.
constexpr size_t MAX_TRANSFER = 1024;
constexpr int exchanges_for(size_t bytes) {
  return static_cast<int>((bytes + MAX_TRANSFER - 1) / MAX_TRANSFER);
}
// The medium's head checked: the superblock and both copies, 1280 bytes.
constexpr int HEAD_CHECK = exchanges_for(256 + 512 + 512);
// A file's blocks written whole and read back.
constexpr int data_written(size_t size) { return 2 * exchanges_for((size + 255) / 256 * 256); }
// A commit over the standby copy: its first byte cleared and read back,
// bytes 1 to 511 written and all 512 read back, the first byte written and
// read back. Where the standby copy's blocks are needed, the clear goes
// before the data and the commit does not clear again: the same six.
constexpr int COMMIT = 6;
// cp over an existing file: the open's check, the flush's check, the data, one commit.
constexpr int rewrite(size_t size) { return 2 * HEAD_CHECK + data_written(size) + COMMIT; }
static_assert(rewrite(16384) == 42 && rewrite(30000) == 70);

// The folder over the emulator on a thread of the test, on a fresh 64 KiB
// volume; between steps the test sends a status request of its own, so
// that the emulator's log, read once it has stopped, splits into what each
// step cost.
class OverTheBridge {
 public:
  OverTheBridge() : sim_(formatted_medium(64)) {
    sim_.start();
    MountOptions opts{};
    opts.device = sim_.path().c_str();
    mount_ = std::make_unique<MemMount>(opts);
    EXPECT_EQ(mount_->started(), 0);
    mark();
  }
  MountFs* fs() { return mount_->fs(); }
  MemMount& mount() { return *mount_; }
  // Ends the step under way.
  void mark() {
    uint8_t status = 0;
    EXPECT_EQ(backend_status(&mount_->fs()->opened, &status), 0);
  }
  // The exchanges of each step marked, in order.
  std::vector<int> steps() {
    mount_.reset();
    sim_.join();
    std::vector<int> out;
    int n = -1;  // the first mark, after the mount, begins the count
    for (const SimRequest& r : sim_.log) {
      if (r.command == CMD_STATUS) {
        if (n >= 0) out.push_back(n);
        n = 0;
      } else if (n >= 0) {
        ++n;
      }
    }
    return out;
  }

 private:
  SimThread sim_;
  std::unique_ptr<MemMount> mount_;
};

// Every rewrite of one file costs what the job needs, the first write and
// the fifth alike: no commit that changes nothing, however the file's
// versions meet the standby copy's blocks.
TEST(MountCoreCosts, EveryRewriteCostsWhatItsJobNeedsOverTheBridge) {
  for (size_t size : {16384u, 30000u}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    OverTheBridge b;
    for (uint8_t k = 0; k < 6; ++k) {
      EXPECT_EQ(mount_write_all(b.fs(), "/r", pattern(size, 7, static_cast<uint8_t>(k + 1))), 0);
      b.mark();
    }
    const std::vector<int> got = b.steps();
    EXPECT_EQ(got, std::vector<int>(6, rewrite(size)));
  }
}

// touch of an existing file and `: <>f` cost the medium check alone; cat
// right after cp costs nothing; after a quiet second, the head check and
// the file's bytes.
TEST(MountCoreCosts, TouchAndCatCostWhatTheirJobNeedsOverTheBridge) {
  constexpr size_t SIZE = 32000;
  OverTheBridge b;
  MountFs* fs = b.fs();
  ASSERT_EQ(mount_write_all(fs, "/t", pattern(SIZE)), 0);
  b.mark();
  EXPECT_EQ(mount_read_all(fs, "/t"), pattern(SIZE));  // cat right after cp
  b.mark();
  b.mount().quiet_second();
  EXPECT_EQ(mount_read_all(fs, "/t"), pattern(SIZE));  // cat after a quiet second
  b.mark();
  uint64_t fh = 0;
  // touch: an open for writing, the times set, the close.
  ASSERT_EQ(mount_open(fs, "/t", O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, &fh), 0);
  EXPECT_EQ(mount_set_attr(fs), 0);
  EXPECT_EQ(mount_flush(fs, fh), 0);
  EXPECT_EQ(mount_release(fs, fh), 0);
  b.mark();
  // : <>t, after a quiet second.
  b.mount().quiet_second();
  ASSERT_EQ(mount_open(fs, "/t", O_RDWR, &fh), 0);
  EXPECT_EQ(mount_flush(fs, fh), 0);
  EXPECT_EQ(mount_release(fs, fh), 0);
  b.mark();
  const std::vector<int> got = b.steps();
  const std::vector<int> needed = {
      2 * HEAD_CHECK + data_written(SIZE) + COMMIT,  // cp of a new file
      0,
      HEAD_CHECK + exchanges_for(SIZE),
      HEAD_CHECK,
      HEAD_CHECK,
  };
  EXPECT_EQ(got, needed);
  EXPECT_EQ(needed[3], 2);
}

}  // namespace
