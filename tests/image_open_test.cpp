// Opening an image as the command word decides: read-only where the image
// may not be written (the user's permission, a read-only file system, an
// immutable file, a running program's file) and the command only reads; no
// new empty image left behind by a run that failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/immutable.h"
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

// No one may write an immutable image, root included: its read-write open
// fails with "Operation not permitted".
TEST_P(ReadOnlyImage, WhenItIsImmutable) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  const std::string image = dir.file("archive.kvd");
  write_bytes(image, sample_tree().bytes());
  const ImmutableFile frozen(image);
  if (!frozen.set()) GTEST_SKIP() << frozen.why_not();
  expect_read_only_run(GetParam(), dir, image, RunSetup{}, "Operation not permitted");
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

// A program run from a file of the test's own, killed on every path out of
// the test (and with the test process).
class RunningProgram {
 public:
  RunningProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    pid_ = pid;
    // Running once the kernel names the file as the process's program.
    char* real = realpath(path.c_str(), nullptr);
    const std::string want = real != nullptr ? real : path;
    std::free(real);
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int waited = 0; pid_ > 0 && waited < 5000; waited += 10) {
      std::array<char, 4096> link{};
      const ssize_t n = readlink(exe.c_str(), link.data(), link.size() - 1);
      if (n > 0 && std::string(link.data(), static_cast<size_t>(n)) == want) {
        running_ = true;
        return;
      }
      usleep(10000);
    }
  }
  ~RunningProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

struct BusyCase {
  const char* label;
  std::vector<std::string> args;  // after --image IMAGE; OUT is replaced by a writable path
  int status;
  const char* err;                // exact; IMAGE stands for the image's path
};

// The file of a running program cannot be opened for writing ("Text file
// busy"). It is no volume (it begins with the program's header): the
// commands that read get past the open to the mount, raw-read copies it,
// and every changing command is refused at the open and writes nothing.
TEST(BusyImage, ARunningProgramsFileOpensReadOnly) {
  TempDir dir;
  const std::string image = dir.file("prog.kvd");
  const std::vector<uint8_t> program = read_bytes("/bin/sleep");
  if (program.size() < 8192) GTEST_SKIP() << "/bin/sleep is missing or smaller than 8 KiB";
  write_bytes(image, program);
  ASSERT_EQ(chmod(image.c_str(), 0755), 0);
  const RunningProgram running(image, {"600"});
  ASSERT_TRUE(running.running());
  const int probe = open(image.c_str(), O_WRONLY | O_CLOEXEC);
  const int probe_errno = errno;
  if (probe >= 0) close(probe);
  if (probe >= 0 || probe_errno != ETXTBSY) {
    GTEST_SKIP() << "this kernel lets a running program's file be opened for writing";
  }
  write_bytes(dir.file("small"), pattern(10));
  const std::string busy = "quivet: cannot open image 'IMAGE': Text file busy\n";
  const BusyCase cases[] = {
      {"ls", {"ls"}, 1, "quivet: not an FTV2 volume\n"},
      {"info", {"info"}, 1, "quivet: not an FTV2 volume\n"},
      {"verify", {"verify"}, 1, "quivet: not an FTV2 volume\nquivet: verify: not an FTV2 volume\n"},
      {"raw_read", {"raw-read", "OUT", "8"}, 0, ""},
      {"put", {"put", "small", "/v"}, 1, busy.c_str()},
      {"format", {"format", "8"}, 1, busy.c_str()},
      {"raw_write", {"raw-write", "small"}, 1, busy.c_str()},
  };
  for (const BusyCase& c : cases) {
    const std::string out_file = dir.file(std::string("out.") + c.label);
    std::vector<std::string> args = {"--image", image};
    for (const std::string& a : c.args) args.push_back(a == "OUT" ? out_file : a);
    const RunResult r = run_quivet(args, dir.path());
    std::string err = c.err;
    const size_t at = err.find("IMAGE");
    if (at != std::string::npos) err.replace(at, 5, image);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.err, err) << c.label;
    if (c.label == std::string("raw_read")) {
      EXPECT_EQ(r.out, "raw read: 8192 bytes -> " + out_file + "\n");
      EXPECT_EQ(read_bytes(out_file),
                std::vector<uint8_t>(program.begin(), program.begin() + 8192));
    }
    EXPECT_EQ(read_bytes(image), program) << c.label;
  }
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
