// The progress line of a long transfer: on a terminal over a slow line it
// appears after a second and counts to the job's total, and what stays on
// the screen is exactly what a run without a terminal prints.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/terminal.h"

namespace {

// A slow line with small transfers: an exchange takes (56 + 128) / 4000 s,
// about 46 ms, so a drawn line could move twice as often as it may.
const std::vector<std::string> SLOW_LINE = {"--byte-rate", "4000", "--max-transfer", "128"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// In dir: cart.kvd, an 8 KiB volume holding a.bin (3500 bytes) and b.bin
// (1000 bytes), and the local files put.bin (2000 bytes) and raw.bin (4096).
void make_medium(const TempDir& dir) {
  write_bytes(dir.file("a.bin"), pattern(3500, 3));
  write_bytes(dir.file("b.bin"), pattern(1000, 5));
  write_bytes(dir.file("put.bin"), pattern(2000, 9));
  write_bytes(dir.file("raw.bin"), pattern(4096, 11));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"format", "8"}, {"put", "a.bin", "/a.bin"},
        {"put", "b.bin", "/b.bin"}}) {
    ASSERT_EQ(run_quivet(with({"--image", "cart.kvd"}, args), dir.path()).status, 0);
  }
}

// One drawn progress line: "\rLABEL: DONE of TOTAL bytes (P%)\033[K".
struct Draw {
  double at;  // when the terminal had it, seconds after the start
  uint64_t done;
  uint64_t total;
  unsigned percent;
  size_t offset;  // in the terminal's bytes
};

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::vector<Draw> draws_of(const TerminalRun& run, const std::string& label) {
  std::vector<Draw> out;
  std::string seen;
  for (const TerminalChunk& c : run.chunks) {
    const size_t from = seen.size() > 64 ? seen.size() - 64 : 0;
    seen += c.bytes;
    const std::string head = "\r" + label + ": ";
    for (size_t at = seen.find(head, from); at != std::string::npos;
         at = seen.find(head, at + 1)) {
      if (!out.empty() && out.back().offset >= at) continue;
      unsigned long long done = 0;
      unsigned long long total = 0;
      unsigned percent = 0;
      const std::string rest = seen.substr(at + head.size());
      if (std::sscanf(rest.c_str(), "%llu of %llu bytes (%u%%)", &done, &total, &percent) == 3) {
        out.push_back({c.at, done, total, percent, at});
      }
    }
  }
  return out;
}

struct ProgressCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> sim_options;  // beyond the line's speed
  const char* label;
  uint64_t total;    // bytes the job moves over the line, worked out by hand
  bool completes;    // the job moves all of them
  const char* after;  // printed while the line was up, or ""
  int status;
  std::string err;
  std::string out;
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, CountsToTheTotalAndLeavesTheScreenAsWithout) {
  const ProgressCase& c = GetParam();
  TempDir slow_dir;
  TempDir plain_dir;
  make_medium(slow_dir);
  make_medium(plain_dir);
  SimProcess slow(slow_dir.path(), slow_dir.file("cart.kvd"), with(SLOW_LINE, c.sim_options));
  SimProcess plain(plain_dir.path(), plain_dir.file("cart.kvd"),
                   with({"--max-transfer", "128"}, c.sim_options));
  ASSERT_TRUE(slow.running());
  ASSERT_TRUE(plain.running());

  // Without a terminal every byte is as it always was.
  const RunResult p = run_quivet(with({"--device", plain.device()}, c.args), plain_dir.path());
  EXPECT_EQ(p.status, c.status);
  EXPECT_EQ(p.err, c.err);
  EXPECT_EQ(p.out, c.out);

  const TerminalRun t =
      run_quivet_on_terminal(with({"--device", slow.device()}, c.args), slow_dir.path(), "xterm");
  EXPECT_EQ(t.status, c.status);
  const std::string bytes = t.bytes();
  EXPECT_EQ(screen_of(bytes), c.err + c.out) << testing::PrintToString(bytes);

  const std::vector<Draw> draws = draws_of(t, c.label);
  ASSERT_FALSE(draws.empty()) << testing::PrintToString(bytes);
  EXPECT_GE(draws.front().at, 1.0);
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].total, c.total);
    if (i > 0) {
      EXPECT_GE(draws[i].done, draws[i - 1].done);
    }
  }
  // At most ten a second, and the one at the end. Every draw was made a
  // second or more after the start and reached the terminal by the time
  // the last one did, however late this side read them.
  EXPECT_LE(draws.size(), 10 * (draws.back().at - 1.0) + 2) << draws.size();
  if (c.completes) {
    EXPECT_EQ(draws.back().done, c.total);
    EXPECT_EQ(draws.back().percent, 100u);
  } else {
    EXPECT_LT(draws.back().done, c.total);
  }
  if (*c.after != '\0') {
    EXPECT_LT(draws.front().offset, bytes.find(c.after));
  }

  EXPECT_EQ(slow.stop(), 0);
  EXPECT_EQ(plain.stop(), 0);
  EXPECT_EQ(read_bytes(slow_dir.file("cart.kvd")), read_bytes(plain_dir.file("cart.kvd")));
}

// The totals: the mount reads the superblock and both copies, 1280 bytes;
// every byte a change writes is read back; a commit writes its copy's first
// byte and reads it back, writes the other 511, reads all 512 back, then
// writes and reads the first byte again (1027 bytes).
const ProgressCase PROGRESS_CASES[] = {
    {"RawRead", {"raw-read", "out.kvd"}, {}, "raw read", 8192, true, "", 0, "",
     "raw read: 8192 bytes -> out.kvd\n"},
    {"RawWrite", {"raw-write", "raw.bin"}, {}, "raw write", 2 * 4096, true, "", 0, "",
     "raw write + verify: 4096 bytes from raw.bin\n"},
    // The erase of 8 KiB with its first 1024 bytes read back, both copies and
    // the superblock written and read back.
    {"Format", {"format", "8"}, {}, "format", 8192 + 1024 + 2 * (512 + 512 + 256), true, "", 0, "",
     "formatted FTV2: 8 KiB\n"},
    // 2000 bytes fill 8 blocks.
    {"Put", {"put", "put.bin", "/c.bin"}, {}, "put", 1280 + 2 * 8 * 256 + 1027, true, "", 0, "",
     "wrote 2000 bytes: put.bin -> /c.bin\n"},
    {"Get", {"get", "/a.bin", "got.bin"}, {}, "get", 1280 + 3500, true, "", 0, "",
     "read 3500 bytes: /a.bin -> got.bin\n"},
    {"Verify", {"verify"}, {}, "verify", 1280 + 3500 + 1000, true, "checksum OK:   a.bin", 0,
     "checksum OK:   a.bin (3500 bytes)\nchecksum OK:   b.bin (1000 bytes)\n",
     "FTV2 verify: OK\n"},
    // Request 1 identifies; 2 to 65 read the 64 pieces of 128 bytes.
    {"BridgeMessage", {"raw-read", "out.kvd", "8"}, {"--fault", "crc@65"}, "raw read", 8192, false,
     "quivet: CRC", 1, "quivet: CRC mismatch in bridge response\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, ProgressLine, ::testing::ValuesIn(PROGRESS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a terminal that can take the line back, nothing but the usual
// output reaches it.
TEST(ProgressLineOff, DumbTerminalOrTooNarrow) {
  TempDir dir;
  make_medium(dir);
  SimProcess slow(dir.path(), dir.file("cart.kvd"), SLOW_LINE);
  ASSERT_TRUE(slow.running());
  const struct {
    const char* term;
    unsigned columns;
  } runs[] = {{"dumb", 80}, {"", 80}, {"xterm", 30}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.term) + " " + std::to_string(r.columns));
    const TerminalRun t = run_quivet_on_terminal({"--device", slow.device(), "get", "/a.bin"},
                                                 dir.path(), r.term, r.columns);
    EXPECT_EQ(t.status, 0);
    // The terminal's own output processing turns "\n" into "\r\n".
    EXPECT_EQ(t.bytes(), "read 3500 bytes: /a.bin -> a.bin\r\n");
  }
}

// Ctrl-C, a kill or a hang-up while the line is up: the line is erased, and
// the program ends by that signal, as it would without the line, leaving
// no file behind (neither the local file nor a temporary one beside it).
// Each run has an emulator of its own: the killed run leaves it in the
// middle of an answer.
struct SignalCase {
  const char* name;
  std::vector<std::string> args;
  const char* label;  // the line's start, once it is up
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ProgressLineSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProgressLineSignal, ErasesTheLineAndEndsByTheSignal) {
  const SignalCase& c = GetParam();
  TempDir dir;
  make_medium(dir);
  const std::vector<uint8_t> cart = read_bytes(dir.file("cart.kvd"));
  SimProcess slow(dir.path(), dir.file("cart.kvd"), SLOW_LINE);
  ASSERT_TRUE(slow.running());
  const std::set<std::string> before = names_in(dir.path());
  const TerminalRun t = run_quivet_on_terminal(with({"--device", slow.device()}, c.args),
                                               dir.path(), "xterm", 80, {c.sig, c.label});
  const std::string bytes = t.bytes();
  ASSERT_TRUE(t.sent) << testing::PrintToString(bytes);
  EXPECT_EQ(t.signal, c.sig);
  EXPECT_EQ(t.status, -1);
  EXPECT_EQ(screen_of(bytes), "") << testing::PrintToString(bytes);
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(slow.stop(), 0);
  EXPECT_EQ(read_bytes(dir.file("cart.kvd")), cart);
}

const SignalCase SIGNAL_CASES[] = {
    {"RawReadInterrupted", {"raw-read", "out.kvd"}, "raw read: ", SIGINT},
    {"RawReadTerminated", {"raw-read", "out.kvd"}, "raw read: ", SIGTERM},
    {"RawReadHungUp", {"raw-read", "out.kvd"}, "raw read: ", SIGHUP},
    {"GetInterrupted", {"get", "/a.bin", "got.bin"}, "get: ", SIGINT},
    {"GetTerminated", {"get", "/a.bin", "got.bin"}, "get: ", SIGTERM},
    {"GetHungUp", {"get", "/a.bin", "got.bin"}, "get: ", SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Commands, ProgressLineSignal, ::testing::ValuesIn(SIGNAL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
