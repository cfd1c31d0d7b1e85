// One run at a time on an image: the second one is turned away untouched.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backend/image.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

// Another open of the file that holds (or tries to take) its lock.
class OtherOpen {
 public:
  explicit OtherOpen(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {}
  ~OtherOpen() {
    if (fd_ >= 0) close(fd_);
  }
  OtherOpen(const OtherOpen&) = delete;
  OtherOpen& operator=(const OtherOpen&) = delete;
  bool try_lock() const { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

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
    OtherOpen holder(img);
    ASSERT_TRUE(holder.try_lock());
    EXPECT_EQ(run_quivet({"--image", img, "info"}).status, 1);
  }
  const RunResult r = run_quivet({"--image", img, "info"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("files:          0\n"), std::string::npos) << r.out;
}

TEST(ImageLock, HeldFromOpenUntilClose) {
  TempDir dir;
  const std::string img = dir.file("a.img");
  write_bytes(img, {1, 2, 3});
  Backend b{};
  ASSERT_EQ(image_open(&b, img.c_str(), 0), 0);
  EXPECT_FALSE(OtherOpen(img).try_lock());

  Backend second{};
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

}  // namespace
