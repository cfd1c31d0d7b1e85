// Opening an image as the command word decides: read-only where the user may
// not write it and the command only reads; no new empty image left behind by
// a run that failed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/scratch_mount.h"

namespace {

struct ReadOnlyCase {
  const char* label;
  std::vector<std::string> args;  // after --image IMAGE; OUT is replaced by a writable path
  int status;
  const char* out;                // exact; "": nothing
  bool refused;                   // fails with the open message
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.label; }

const ReadOnlyCase READ_ONLY_CASES[] = {
    {"ls", {"ls", "/sub"}, 0, "inner            5\n", false},
    {"info", {"info"}, 0, nullptr, false},
    {"verify", {"verify"}, 0, "FTV2 verify: OK\n", false},
    {"get", {"get", "/two", "OUT"}, 0, nullptr, false},
    {"raw_read", {"raw-read", "OUT"}, 0, nullptr, false},
    {"unknown_word", {"frobnicate"}, 2, "", false},
    {"put", {"put", "/proc/version", "/v"}, 1, "", true},
    {"rm", {"rm", "/one"}, 1, "", true},
    {"mkdir", {"mkdir", "/d"}, 1, "", true},
    {"rmdir", {"rmdir", "/sub"}, 1, "", true},
    {"format", {"format", "16"}, 1, "", true},
    {"raw_write", {"raw-write", "/proc/version"}, 1, "", true},
};

// Runs c on image (which the run may not write) and checks the outcome;
// reason is the system's text for the refused read-write open.
void expect_read_only_run(const ReadOnlyCase& c, const TempDir& dir, const std::string& image,
                          const RunSetup& setup, const char* reason) {
  const std::vector<uint8_t> before = read_bytes(image);
  const std::string out_file = dir.file("out/" + std::string(c.label));
  std::vector<std::string> args = {"--image", image};
  for (const std::string& a : c.args) args.push_back(a == "OUT" ? out_file : a);
  const RunResult r = run_quivet_setup(setup, args, dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.out != nullptr) {
    EXPECT_EQ(r.out, c.out);
  }
  if (c.refused) {
    EXPECT_EQ(r.err, "quivet: cannot open image '" + image + "': " + reason + "\n");
  } else if (c.status == 0) {
    EXPECT_NE(r.out, "");
    // verify lists each file on standard error; the others print nothing there.
    if (c.label != std::string("verify")) {
      EXPECT_EQ(r.err, "");
    }
  }
  if (c.label == std::string("get")) {
    EXPECT_EQ(read_bytes(out_file), pattern(700, 3));
  }
  if (c.label == std::string("raw_read")) {
    EXPECT_EQ(read_bytes(out_file), before);
  }
  EXPECT_EQ(read_bytes(image), before);
}

class ReadOnlyImage : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyImage, OnAReadOnlyFileSystem) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  ScratchMount ro(dir.file("ro"), 65536);
  if (!ro.mounted()) GTEST_SKIP() << ro.why_not();
  write_bytes(dir.file("ro/archive.kvd"), sample_tree().bytes());
  ASSERT_EQ(ro.make_read_only(), 0);
  expect_read_only_run(GetParam(), dir, dir.file("ro/archive.kvd"), RunSetup{},
                       "Read-only file system");
}

TEST_P(ReadOnlyImage, AsAUserWhoMayNotWriteIt) {
  TempDir dir;
  RunSetup setup;
  if (geteuid() == 0) {
    // root may write any file: the run drops to nobody, who needs a way in.
    setup.as_nobody = true;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("out").c_str(), 0777), 0);
  write_bytes(dir.file("archive.kvd"), sample_tree().bytes());
  ASSERT_EQ(chmod(dir.file("archive.kvd").c_str(), 0444), 0);
  expect_read_only_run(GetParam(), dir, dir.file("archive.kvd"), setup, "Permission denied");
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadOnlyImage, ::testing::ValuesIn(READ_ONLY_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ReadOnlyImageLock, IsTakenOnTheReadOnlyDescriptor) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
  ScratchMount ro(dir.file("ro"), 65536);
  if (!ro.mounted()) GTEST_SKIP() << ro.why_not();
  const std::string image = dir.file("ro/archive.kvd");
  write_bytes(image, sample_tree().bytes());
  ASSERT_EQ(ro.make_read_only(), 0);
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const RunResult r = run_quivet({"--image", image, "ls"});
  close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: " + image + " is in use by another process\n");
}

struct NewImageCase {
  const char* label;
  std::vector<std::string> args;  // after --image new.kvd
  int status;
};

void PrintTo(const NewImageCase& c, std::ostream* os) { *os << c.label; }

class NewImage : public ::testing::TestWithParam<NewImageCase> {};

// The file the failed run made is gone again; an image that existed before
// the run stays, even an empty one.
TEST_P(NewImage, FailedRunRemovesOnlyWhatItMade) {
  for (const bool existed : {false, true}) {
    TempDir dir;
    write_bytes(dir.file("empty.bin"), {});
    if (existed) write_bytes(dir.file("new.kvd"), {});
    std::vector<std::string> args = {"--image", "new.kvd"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run_quivet(args, dir.path());
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(file_exists(dir.file("new.kvd")), existed);
  }
}

const NewImageCase NEW_IMAGE_CASES[] = {
    {"format_bad_size", {"format", "12"}, 1},
    {"raw_write_missing_file", {"raw-write", "missing.bin"}, 1},
    {"raw_write_empty_file", {"raw-write", "empty.bin"}, 1},
    {"format_no_operand", {"format"}, 2},
    {"raw_write_no_operand", {"raw-write"}, 2},
};

INSTANTIATE_TEST_SUITE_P(Failures, NewImage, ::testing::ValuesIn(NEW_IMAGE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
