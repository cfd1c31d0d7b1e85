// quivet-mount over a bridge that drops a write: a file closed (or synced)
// while one of the writes of its commit is answered as done and not stored
// either fails with EIO, or succeeds with the cartridge holding exactly what
// it holds without the fault. Either way the cartridge mounts to the file's
// old content or its new one, and the folder shows which.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"

namespace {

// Rewrites path with data in one write; then fsync when sync is set, and
// close. The errno of the first call that failed, or 0.
int rewrite(const std::string& path, const std::vector<uint8_t>& data, bool sync) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return errno;
  int err = 0;
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) err = errno;
  if (err == 0 && sync && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

struct Outcome {
  int err = -1;                 // of the rewrite
  std::vector<uint8_t> shown;   // /f as the folder shows it afterwards
  std::vector<uint8_t> medium;  // the cartridge after the unmount
  std::vector<uint32_t> writes;
};

// Mounts a copy of before over an emulator at max_transfer, dropping the
// write of request drop (0: none), and rewrites /f.
Outcome rewrite_over_sim(const std::vector<uint8_t>& before, uint32_t max_transfer, uint32_t drop,
                         bool sync) {
  TempDir dir;
  write_bytes(dir.file("cart.kvd"), before);
  std::vector<std::string> options = {"--max-transfer", std::to_string(max_transfer), "--log",
                                      dir.file("log")};
  if (drop != 0) options.insert(options.end(), {"--fault", "drop@" + std::to_string(drop)});
  Outcome out;
  SimProcess sim(dir.path(), dir.file("cart.kvd"), options);
  if (!sim.running()) {
    ADD_FAILURE() << "the emulator did not start";
    return out;
  }
  {
    MountProcess m({"--device", sim.device()}, dir.file("mnt"));
    if (!m.mounted()) {
      ADD_FAILURE() << m.failure();
      return out;
    }
    out.err = rewrite(m.path("f"), pattern(900, 13, 5), sync);
    out.shown = read_bytes(m.path("f"));
    EXPECT_EQ(m.unmount(), 0);
  }
  sim.stop();
  out.medium = read_bytes(dir.file("cart.kvd"));
  out.writes = sim_log_writes(dir.file("log"));
  return out;
}

class MountDrop : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }
};

TEST_P(MountDrop, ACommitWithADroppedWriteFailsOrLandsWhole) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(16).bytes());
  write_bytes(dir.file("old"), pattern(600, 7, 1));
  ASSERT_EQ(run_quivet({"--image", dir.file("c.kvd"), "put", dir.file("old"), "/f"}).status, 0);
  const std::vector<uint8_t> before = read_bytes(dir.file("c.kvd"));
  const VolState old_state = vol_state_of(before);

  for (const bool sync : {false, true}) {
    const Outcome whole = rewrite_over_sim(before, GetParam(), 0, sync);
    ASSERT_EQ(whole.err, 0);
    const VolState new_state = vol_state_of(whole.medium);
    ASSERT_NE(new_state, old_state);
    ASSERT_GE(whole.writes.size(), 4u);  // the data, then the commit's three steps
    size_t failed = 0;
    for (const uint32_t drop : whole.writes) {
      const Outcome r = rewrite_over_sim(before, GetParam(), drop, sync);
      const std::string where = std::string(sync ? "fsync" : "close") + ", request " +
                                std::to_string(drop) + " dropped";
      const VolState now = vol_state_of(r.medium);
      EXPECT_TRUE(r.err == 0 || r.err == EIO) << where << ": errno " << r.err;
      if (r.err == 0) {
        EXPECT_EQ(r.medium, whole.medium) << where;
      } else {
        ++failed;
      }
      EXPECT_EQ(now.verify, VOL_OK) << where;
      EXPECT_TRUE(now == old_state || now == new_state) << where << ":\n"
                                                        << vol_state_describe(now);
      ASSERT_FALSE(now.tree.empty()) << where;
      EXPECT_EQ(r.shown, now.tree.back().bytes) << where << ": the folder shows another /f";
    }
    // A drop is harmless only where the write carried what the cartridge
    // already held; the data and the cleared magic never do.
    EXPECT_GE(failed, 2u) << (sync ? "fsync" : "close");
    std::printf("[ cases    ] max transfer %u, %s: %zu writes dropped in turn, %zu failed with EIO\n",
                GetParam(), sync ? "fsync" : "close", whole.writes.size(), failed);
  }
}

INSTANTIATE_TEST_SUITE_P(MaxTransfer, MountDrop, ::testing::Values(256u, 1024u));

}  // namespace
