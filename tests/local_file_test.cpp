// Whole local files in and out, and the SIZE_KIB operand.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cli/commands/local_file.h"
#include "cli/commands/size.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

TEST(LocalFile, RoundTripsBytes) {
  TempDir dir;
  const std::vector<uint8_t> data = pattern(3000);
  ASSERT_EQ(write_local_file(dir.file("f").c_str(), data.data(), data.size()), 0);
  EXPECT_EQ(read_bytes(dir.file("f")), data);
  std::vector<uint8_t> back;
  ASSERT_EQ(read_local_file(dir.file("f").c_str(), &back), 0);
  EXPECT_EQ(back, data);
}

TEST(LocalFile, EmptyFileReadsAsNoBytes) {
  TempDir dir;
  ASSERT_EQ(write_local_file(dir.file("e").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(file_exists(dir.file("e")));
  EXPECT_TRUE(read_bytes(dir.file("e")).empty());
  std::vector<uint8_t> back = {9, 9};
  ASSERT_EQ(read_local_file(dir.file("e").c_str(), &back), 0);
  EXPECT_TRUE(back.empty());
}

// Whatever the kind and size of the input, no more than one byte past the
// largest accepted length is read.
TEST(LocalFile, ReadStopsOneBytePastTheLimit) {
  TempDir dir;
  const std::vector<uint8_t> exact = pattern(LOCAL_FILE_MAX);
  write_bytes(dir.file("exact"), exact);
  std::vector<uint8_t> back;
  ASSERT_EQ(read_local_file(dir.file("exact").c_str(), &back), 0);
  EXPECT_EQ(back, exact);
  write_bytes(dir.file("long"), pattern(3 * LOCAL_FILE_MAX));
  ASSERT_EQ(read_local_file(dir.file("long").c_str(), &back), 0);
  EXPECT_EQ(back, pattern(LOCAL_FILE_MAX + 1));
  ASSERT_EQ(read_local_file("/dev/zero", &back), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(LOCAL_FILE_MAX + 1, 0));
}

TEST(LocalFile, WriteTruncatesAnExistingFile) {
  TempDir dir;
  write_bytes(dir.file("f"), pattern(500));
  const uint8_t two[] = {1, 2};
  ASSERT_EQ(write_local_file(dir.file("f").c_str(), two, 2), 0);
  EXPECT_EQ(read_bytes(dir.file("f")), (std::vector<uint8_t>{1, 2}));
}

TEST(LocalFile, FailuresNameThePathAndLeaveOutputsAlone) {
  TempDir dir;
  const std::string missing = dir.file("nope/x");
  std::vector<uint8_t> kept = {7, 7, 7};
  Captured c = capture_run([&] { return read_local_file(missing.c_str(), &kept); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot open " + missing + ": No such file or directory\n");
  c = capture_run([&] { return read_local_file(dir.path().c_str(), &kept); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot read " + dir.path() + ": Is a directory\n");
  EXPECT_EQ(kept, (std::vector<uint8_t>{7, 7, 7}));
  const uint8_t one = 1;
  c = capture_run([&] { return write_local_file(missing.c_str(), &one, 1); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot create " + missing + ": No such file or directory\n");
}

TEST(LocalFile, WriteThatCannotCompleteFails) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<uint8_t> data = pattern(10000);
  const Captured c =
      capture_run([&] { return write_local_file("/dev/full", data.data(), data.size()); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot write /dev/full: No space left on device\n");
}

// The signal a child sends itself from inside its write.
volatile sig_atomic_t signal_to_send = 0;

void send_the_signal(int) { kill(getpid(), signal_to_send); }

// Runs write_local_file of 4096 bytes to path in a child whose file size
// limit of 1024 bytes stops the write half way with SIGXFSZ, whose catcher
// sends sig, as Ctrl-C would at that moment; sig is ignored first when
// ignored is set. The child's wait status.
int write_interrupted(const std::string& path, int sig, bool ignored) {
  const std::vector<uint8_t> data = pattern(4096);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    signal_to_send = sig;
    if (ignored) signal(sig, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = send_the_signal;
    sigaction(SIGXFSZ, &sa, nullptr);
    const rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(write_local_file(path.c_str(), data.data(), data.size()) == 0 ? 0 : 1);
  }
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
  return wstatus;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A signal that ends the run while the new content is being written takes
// the temporary file with it; a file that was there keeps its old bytes.
TEST(LocalFile, SignalInTheMiddleOfTheWriteLeavesNoTemporaryFile) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool existed : {false, true}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + (existed ? ", over a file" : ", a new file"));
      TempDir dir;
      if (existed) write_bytes(dir.file("f"), pattern(300, 7));
      const int wstatus = write_interrupted(dir.file("f"), sig, false);
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << wstatus;
      EXPECT_EQ(WTERMSIG(wstatus), sig);
      EXPECT_EQ(names_in(dir.path()), existed ? std::set<std::string>{"f"} : std::set<std::string>{});
      if (existed) {
        EXPECT_EQ(read_bytes(dir.file("f")), pattern(300, 7));
      }
    }
  }
}

// An ignored signal stays ignored: the write goes on to fail of its own
// (the file is too large for the limit) and cleans up as usual.
TEST(LocalFile, IgnoredSignalIsLeftIgnored) {
  TempDir dir;
  write_bytes(dir.file("f"), pattern(300, 7));
  const int wstatus = write_interrupted(dir.file("f"), SIGINT, true);
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), 1);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"});
  EXPECT_EQ(read_bytes(dir.file("f")), pattern(300, 7));
}

struct SizeCase {
  const char* text;
  int rc;
  uint32_t kib;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ParseSize, AcceptsOnlyTheFiveSizes) {
  uint32_t kib = 4242;
  EXPECT_EQ(parse_size_kib(GetParam().text, &kib), GetParam().rc);
  EXPECT_EQ(kib, GetParam().rc == 0 ? GetParam().kib : 4242u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSize,
    ::testing::Values(SizeCase{"16", 0, 16}, SizeCase{"0x10", 0, 16}, SizeCase{"0X40", 0, 64},
                      SizeCase{"020", 0, 16}, SizeCase{"010", 0, 8}, SizeCase{" 16", 0, 16},
                      SizeCase{"+16", 0, 16}, SizeCase{"8", 0, 8}, SizeCase{"10", 0, 10},
                      SizeCase{"32", 0, 32}, SizeCase{"64", 0, 64}, SizeCase{"12", -1, 0},
                      SizeCase{"0", -1, 0}, SizeCase{"128", -1, 0}, SizeCase{"16k", -1, 0},
                      SizeCase{"16 ", -1, 0}, SizeCase{"", -1, 0}, SizeCase{"-8", -1, 0},
                      SizeCase{" -16", -1, 0}, SizeCase{"-18446744073709551608", -1, 0},
                      SizeCase{"4294967304", -1, 0}, SizeCase{"99999999999999999999999", -1, 0},
                      SizeCase{"0x", -1, 0}, SizeCase{"x10", -1, 0},
                      // "0b" is binary on some C libraries and refused on
                      // others: refused everywhere.
                      SizeCase{"0b1000", -1, 0}, SizeCase{"0B1000", -1, 0},
                      SizeCase{" 0b1000", -1, 0}, SizeCase{"+0b1000", -1, 0},
                      SizeCase{"0b", -1, 0}, SizeCase{"0b0", -1, 0}, SizeCase{"+010", 0, 8}));

}  // namespace
