// The syncs a change makes on an image file, counted where they reach the
// kernel: this program's own fsync stands in front of the C library's and
// counts every call, so a sync that only flushes the stream shows as missing.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "backend/image.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/write.h"

namespace {
std::atomic<int> fsync_calls{0};
}  // namespace

extern "C" int fsync(int fd) {
  ++fsync_calls;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// Runs change on a mounted image of a used 16 KiB volume; the fsync calls it made.
template <typename Change>
int fsyncs_of(const Change& change) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(16).bytes());
  Backend b{};
  if (image_open(&b, dir.file("c.kvd").c_str(), 0) != 0) return -1;
  Volume vol;
  EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  EXPECT_EQ(vol_mkdir(&vol, "/d"), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "/f", pattern(700).data(), 700), VOL_OK);
  const int before = fsync_calls;
  EXPECT_EQ(change(&b, &vol), VOL_OK);
  const int made = fsync_calls - before;
  backend_close(&b);
  return made;
}

// Each step whose bytes must be on the disk before the next is written: a
// put's data before any metadata names it, then the commit's cleared magic,
// its body and its magic; format's first erase chunk before the rest, the
// erase and both copies before the superblock, and the superblock.
TEST(ImageSyncs, EachChangeMakesTheFsyncsItsStepsNeed) {
  const std::vector<uint8_t> data = pattern(1000, 3, 1);
  EXPECT_EQ(fsyncs_of([&](Backend*, Volume* v) { return vol_put(v, "/g", data.data(), 1000); }),
            4);
  EXPECT_EQ(fsyncs_of([](Backend*, Volume* v) { return vol_put(v, "/g", nullptr, 0); }), 4);
  EXPECT_EQ(fsyncs_of([](Backend*, Volume* v) { return vol_remove(v, "/f"); }), 3);
  EXPECT_EQ(fsyncs_of([](Backend*, Volume* v) { return vol_mkdir(v, "/e"); }), 3);
  EXPECT_EQ(fsyncs_of([](Backend* b, Volume*) { return vol_format(b, 16); }), 3);
}

}  // namespace
