// The run's standard streams: a closed descriptor never lets a message land
// on the medium, and a failed write to standard output is a failure.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"

namespace {

struct StreamCase {
  const char* label;
  std::vector<std::string> args;  // after the backend option
  int status;
};

// A failing read-only command (its message goes to standard error), a usage
// error (the usage text to standard error), a success (its lines to both),
// and a dump to whatever standard output is.
const StreamCase STREAM_CASES[] = {
    {"failed_get", {"get", "/nonexist"}, 1},
    {"usage_error", {"frobnicate"}, 2},
    {"verify", {"verify"}, 0},
    {"raw_read_to_stdout", {"raw-read", "/dev/stdout", "16"}, 0},
};

// A volume with bytes beyond its end, which only a write to the medium
// could lose or change.
std::vector<uint8_t> medium() {
  std::vector<uint8_t> bytes = sample_tree().bytes();
  const std::vector<uint8_t> tail = pattern(1000, 11, 3);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

class ClosedStream : public ::testing::TestWithParam<std::tuple<int, StreamCase>> {};

std::string closed_name(const testing::TestParamInfo<std::tuple<int, StreamCase>>& info) {
  return "fd" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).label;
}

TEST_P(ClosedStream, ImageStaysByteForByte) {
  const auto& [fd, c] = GetParam();
  TempDir dir;
  const std::vector<uint8_t> before = medium();
  write_bytes(dir.file("a.img"), before);
  RunSetup setup;
  setup.closed_fd = fd;
  std::vector<std::string> args = {"--image", dir.file("a.img")};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = run_quivet_setup(setup, args, dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(read_bytes(dir.file("a.img")), before);
}

// Over the bridge the line itself is what a stray message would reach: the
// emulator must see exactly the requests of a run with every stream open.
TEST_P(ClosedStream, BridgeSeesOnlyItsFrames) {
  const auto& [fd, c] = GetParam();
  const std::vector<uint8_t> before = medium();
  std::vector<uint8_t> logs[2];
  for (int closed : {-1, fd}) {
    TempDir dir;
    write_bytes(dir.file("c.kvd"), before);
    SimProcess sim(dir.path(), dir.file("c.kvd"), {"--log", dir.file("log")});
    ASSERT_TRUE(sim.running());
    RunSetup setup;
    setup.closed_fd = closed;
    std::vector<std::string> args = {"--device", sim.device()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_quivet_setup(setup, args, dir.path());
    EXPECT_EQ(r.status, c.status) << "closed " << closed << ": " << r.err;
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_EQ(read_bytes(dir.file("c.kvd")), before) << "closed " << closed;
    logs[closed < 0 ? 0 : 1] = read_bytes(dir.file("log"));
  }
  EXPECT_FALSE(logs[0].empty());
  EXPECT_EQ(std::string(logs[1].begin(), logs[1].end()),
            std::string(logs[0].begin(), logs[0].end()));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStream,
                         ::testing::Combine(::testing::Values(0, 1, 2),
                                            ::testing::ValuesIn(STREAM_CASES)),
                         closed_name);

struct FullCase {
  const char* label;
  std::vector<std::string> args;  // after --image a.img
  int status;
  const char* err;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.label; }

class FullStdout : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullStdout, WriteErrorIsAFailure) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  TempDir dir;
  write_bytes(dir.file("a.img"), sample_tree().bytes());
  RunSetup setup;
  setup.out_path = "/dev/full";
  std::vector<std::string> args = {"--image", "a.img"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = run_quivet_setup(setup, args, dir.path());
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.err, GetParam().err);
}

const std::string USAGE = usage_text();

const FullCase FULL_CASES[] = {
    {"ls", {"ls"}, 1, "quivet: write error: No space left on device\n"},
    {"info", {"info"}, 1, "quivet: write error: No space left on device\n"},
    {"help", {"--help"}, 1, "quivet: write error: No space left on device\n"},
    // A failure keeps its own status; one that printed nothing there has
    // nothing to report.
    {"failed_ls", {"ls", "/nothing"}, 1, "quivet: ls: not found\n"},
    {"usage_error", {"frobnicate"}, 2, USAGE.c_str()},
};

INSTANTIATE_TEST_SUITE_P(Commands, FullStdout, ::testing::ValuesIn(FULL_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
