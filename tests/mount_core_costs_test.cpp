// What each of the folder's changes costs the medium, counted on the memory
// medium: one head read for each call that checks the medium (an open that
// may write, a create, a change of a name, a truncation, a flush that
// commits), and one commit for each change a user makes.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/mem_mount.h"
#include "tests/support/fixture.h"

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

}  // namespace
