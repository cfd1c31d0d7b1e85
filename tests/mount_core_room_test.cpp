// The room the folder promises: on a volume of D data blocks (D is odd)
// that holds nothing else, one file written only through the folder can
// be rewritten, and grown by appends, at any size up to H = (D - 1) / 2
// blocks, in any order of sizes. And the entries it promises: what statfs
// shows free, a create can take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_mount.h"
#include "tests/support/vol_state.h"
#include "volume/write.h"

namespace {

constexpr uint32_t SIZES_KIB[] = {8, 10, 16, 32, 64};

// The largest file the promise covers: H blocks.
size_t promised_bytes(uint32_t size_kib) {
  const uint32_t data_blocks = size_kib * 4 - DATA_START;
  return (data_blocks - 1) / 2 * BLOCK_SIZE;
}

std::vector<uint8_t> stored(const std::vector<uint8_t>& medium) {
  const VolState s = vol_state_of(medium);
  EXPECT_EQ(s.verify, VOL_OK);
  return s.tree.size() == 1 ? s.tree[0].bytes : std::vector<uint8_t>{0xEE};
}

// Rewrites at drawn sizes, the largest and the smallest among them, as cp does.
TEST(MountCoreRoom, RewritesAtAnySizeUpToHalfTheVolume) {
  int rewrites = 0;
  int refused = 0;
  for (uint32_t kib : SIZES_KIB) {
    const size_t most = promised_bytes(kib);
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, seed " + std::to_string(seed));
      std::mt19937 rng(seed * 7919 + kib);
      MemMount m(formatted_medium(kib));
      ASSERT_EQ(m.started(), 0);
      for (int step = 0; step < 24; ++step) {
        size_t size = std::uniform_int_distribution<size_t>(0, most)(rng);
        if (step % 5 == 1) size = most;
        if (step % 7 == 3) size = 1;
        const std::vector<uint8_t> data = pattern(size, static_cast<uint8_t>(step + 3));
        ++rewrites;
        if (mount_write_all(m.fs(), "/f", data) != 0) {
          ++refused;  // the file keeps its last version
          continue;
        }
        EXPECT_EQ(stored(m.medium.bytes), data) << "step " << step;
      }
    }
  }
  std::printf("%d rewrites, %d refused\n", rewrites, refused);
  EXPECT_EQ(refused, 0);
}

// A log grown by `cat part >> log` up to the promised size.
TEST(MountCoreRoom, AppendsUpToHalfTheVolume) {
  for (uint32_t kib : SIZES_KIB) {
    for (size_t step : {500u, 2000u, 4000u}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB, steps of " + std::to_string(step));
      MemMount m(formatted_medium(kib));
      ASSERT_EQ(m.started(), 0);
      std::string expected;
      for (int k = 0; expected.size() + step <= promised_bytes(kib); ++k) {
        const std::string part(step, static_cast<char>('a' + k % 26));
        const RedirectResult r = mount_redirect(m.fs(), "/log", part, true);
        if (r.open != 0 || r.rest != 0) {
          ADD_FAILURE() << "refused at " << expected.size() << " of " << promised_bytes(kib)
                        << " bytes, " << vol_unused_blocks(&m.fs()->held.vol) << " blocks free";
          break;
        }
        expected += part;
        ASSERT_EQ(stored(m.medium.bytes), std::vector<uint8_t>(expected.begin(), expected.end()));
      }
    }
  }
}

}  // namespace

// The free entries statfs shows are what create and mkdir can take at that
// moment: a new file open and not yet committed holds a slot too.
TEST(MountCoreRoom, StatfsShowsTheEntriesACreateCanTake) {
  MemMount m(formatted_medium(64));
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  const auto free_entries = [&] {
    struct statvfs st {};
    EXPECT_EQ(mount_statfs(fs, &st), 0);
    return st.f_ffree;
  };
  for (int k = 0; k < ENTRY_SLOTS - 1; ++k) {
    EXPECT_EQ(free_entries(), static_cast<fsfilcnt_t>(ENTRY_SLOTS - k));
    ASSERT_EQ(mount_write_all(fs, "/f" + std::to_string(k), {1, 2, 3}), 0);
  }
  EXPECT_EQ(free_entries(), 1u);
  uint64_t fh = 0;
  ASSERT_EQ(mount_create(fs, "/new", O_WRONLY | O_CREAT, &fh), 0);
  EXPECT_EQ(free_entries(), 0u);
  uint64_t other = 0;
  EXPECT_EQ(mount_create(fs, "/more", O_WRONLY | O_CREAT, &other), -ENOSPC);
  EXPECT_EQ(mount_mkdir(fs, "/dir"), -ENOSPC);
  ASSERT_EQ(mount_release(fs, fh), 0);
  EXPECT_EQ(free_entries(), 0u);
  ASSERT_EQ(mount_unlink(fs, "/f3"), 0);
  EXPECT_EQ(free_entries(), 1u);
  EXPECT_EQ(mount_mkdir(fs, "/dir"), 0);
  EXPECT_EQ(free_entries(), 0u);
}
