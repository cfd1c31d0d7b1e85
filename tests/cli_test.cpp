// The option scan and dispatch of the front end, run as a user would.
#include <gtest/gtest.h>

#include "tests/support/run.h"

namespace {

// NONE is asymmetric: on stdout the test takes it as exactly empty, on stderr as free text that
// must lack "Usage:".
enum class Out { NONE, USAGE };

struct ScanCase {
  const char* label;
  std::vector<std::string> args;
  int status;
  Out out;  // what stdout must hold
  Out err;  // what stderr must hold (USAGE), or NONE for "anything else, not usage"
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its label
// instead of a dump of the struct's bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }

class CliScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(CliScan, StatusAndStreams) {
  const ScanCase& c = GetParam();
  TempDir dir;
  // The empty image lets cases that name a.img get past the open, so their status comes from the
  // command word or its operands. x.img and missing.img are deliberately not created.
  write_bytes(dir.file("a.img"), {});
  const RunResult r = run_quivet(c.args, dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, c.out == Out::USAGE ? usage_text() : std::string());
  if (c.err == Out::USAGE) {
    EXPECT_EQ(r.err, usage_text());
  } else {
    EXPECT_EQ(r.err.find("Usage:"), std::string::npos) << r.err;
  }
}

// The rows pin the order of checks. NoCommandWord gives 2 although x.img does not exist, so a
// lacking word is noticed before the open. UnknownWordWithMissingImage gives 1, not 2, so the open
// comes before the word is looked up. UnknownOptionBeforeHelp shows that the scan goes left to
// right and ends at the first bad option, before it reaches --help.
const ScanCase SCAN_CASES[] = {
    {"NoArguments", {}, 2, Out::NONE, Out::USAGE},
    {"Help", {"--help"}, 0, Out::USAGE, Out::NONE},
    {"HelpAfterImageOpensNothing", {"--image", "x.img", "--help"}, 0, Out::USAGE, Out::NONE},
    {"UnknownOptionBeforeHelp", {"--bogus", "--help"}, 2, Out::NONE, Out::USAGE},
    {"DoubleDashAlone", {"--", "ls"}, 2, Out::NONE, Out::USAGE},
    {"JoinedValue", {"--image=a.img", "ls"}, 2, Out::NONE, Out::USAGE},
    {"OptionsAreCaseSensitive", {"--Help"}, 2, Out::NONE, Out::USAGE},
    {"DeviceValueMissing", {"--device"}, 2, Out::NONE, Out::USAGE},
    {"ImageValueMissing", {"--image"}, 2, Out::NONE, Out::USAGE},
    {"NoCommandWord", {"--image", "x.img"}, 2, Out::NONE, Out::USAGE},
    {"UnknownCommandWord", {"--image", "a.img", "frobnicate"}, 2, Out::NONE, Out::USAGE},
    {"DashHIsACommandWord", {"--image", "a.img", "-h"}, 2, Out::NONE, Out::USAGE},
    {"EmptyCommandWord", {"--image", "a.img", ""}, 2, Out::NONE, Out::USAGE},
    {"CommandWordsAreCaseSensitive", {"--image", "a.img", "LS"}, 2, Out::NONE, Out::USAGE},
    {"LsTwoOperands", {"--image", "a.img", "ls", "a", "b"}, 2, Out::NONE, Out::USAGE},
    {"GetThreeOperands", {"--image", "a.img", "get", "r", "l", "x"}, 2, Out::NONE, Out::USAGE},
    {"PutOneOperand", {"--image", "a.img", "put", "l"}, 2, Out::NONE, Out::USAGE},
    {"InfoWithOperand", {"--image", "a.img", "info", "x"}, 2, Out::NONE, Out::USAGE},
    {"RawReadThreeOperands", {"--image", "a.img", "raw-read", "f", "16", "x"}, 2, Out::NONE,
     Out::USAGE},
    {"RmNoOperand", {"--image", "a.img", "rm"}, 2, Out::NONE, Out::USAGE},
    {"StatusWithOperand", {"--image", "a.img", "status", "x"}, 2, Out::NONE, Out::USAGE},
    {"OperandHelpIsOrdinary", {"--image", "a.img", "bridge-info", "--help"}, 2, Out::NONE,
     Out::USAGE},
    {"UnknownWordWithMissingImage", {"--image", "missing.img", "frobnicate"}, 1, Out::NONE,
     Out::NONE},
    {"UnknownWordWithMissingDevice", {"--device", "/nonexistent/tty", "frobnicate"}, 1, Out::NONE,
     Out::NONE},
};

// Labels become part of the test names, so a new row needs a unique label made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, CliScan, ::testing::ValuesIn(SCAN_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(CliUsage, IsExactly1247Bytes) {
  const RunResult r = run_quivet({"--help"});
  // Pins the length of the help text, so an edit to that text has to change this number with it.
  EXPECT_EQ(r.out.size(), 1247u);
  EXPECT_EQ(r.out.back(), '\n');
}

TEST(CliOpen, MissingImageReportsTheOpenerOnly) {
  TempDir dir;
  const RunResult r = run_quivet({"--image", "missing.img", "ls"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Whole-string equality also proves that ls adds no line of its own after the opener's message.
  EXPECT_EQ(r.err, "quivet: cannot open image 'missing.img': No such file or directory\n");
  EXPECT_FALSE(file_exists(dir.file("missing.img")));
}

// The image a usage error made is removed again before the run ends.
TEST(CliOpen, FormatWithoutOperandFailsUsageAndLeavesNoImage) {
  TempDir dir;
  const RunResult r = run_quivet({"--image", "new.img", "format"}, dir.path());
  // Status 2 with the usage text means the run got past the open and failed on the operand count.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, usage_text());
  EXPECT_FALSE(file_exists(dir.file("new.img")));
}

TEST(CliOpen, OnlyTheCreatingWordsMayMakeAnImage) {
  TempDir dir;
  // raw-write ends in a usage error (2), so the absent image did not stop it at the open. The same
  // mistake with ls below ends with 1, because ls may not create the image and fails before its
  // operands are counted; on an existing image ls with two operands gives 2.
  const RunResult r = run_quivet({"--image", "new.img", "raw-write", "a", "b"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, usage_text());
  EXPECT_FALSE(file_exists(dir.file("new.img")));
  const RunResult ls = run_quivet({"--image", "other.img", "ls", "a", "b"}, dir.path());
  EXPECT_EQ(ls.status, 1);
  EXPECT_FALSE(file_exists(dir.file("other.img")));
}

// The later of --device and --image decides; a device value may look like an option.
TEST(CliOpen, LaterOptionChoosesTheBackend) {
  TempDir dir;
  write_bytes(dir.file("a.img"), {});
  // The image exists and would open, so a failure that names the tty path can only come from
  // --device having won.
  const RunResult bridge =
      run_quivet({"--image", "a.img", "--device", "/nonexistent/tty", "bridge-info"}, dir.path());
  EXPECT_EQ(bridge.status, 1);
  EXPECT_EQ(bridge.out, "");
  EXPECT_NE(bridge.err.find("/nonexistent/tty"), std::string::npos) << bridge.err;

  const RunResult image =
      run_quivet({"--device", "/nonexistent/tty", "--image", "a.img", "bridge-info"}, dir.path());
  EXPECT_EQ(image.status, 0);
  // A match at position 0 makes this a starts-with test; the lines after the first are left open
  // here.
  EXPECT_EQ(image.out.rfind("transport:        image\n", 0), 0u) << image.out;

  // --device takes the next word whatever it looks like: "--image" becomes the device path and ls
  // stays the command word. The error must therefore name "--image", and no file called ls may
  // appear.
  const RunResult named = run_quivet({"--device", "--image", "ls"}, dir.path());
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("--image"), std::string::npos) << named.err;
  EXPECT_FALSE(file_exists(dir.file("ls")));
}

struct DiagCase {
  const char* word;
  int status;
  const char* out;
  const char* err;
};

void PrintTo(const DiagCase& c, std::ostream* os) { *os << c.word; }

class CliDiagnosticsOnImage : public ::testing::TestWithParam<DiagCase> {};

TEST_P(CliDiagnosticsOnImage, ExactLines) {
  const DiagCase& c = GetParam();
  TempDir dir;
  // A zero-length image holds no volume, so these words must give their answers without mounting
  // one.
  write_bytes(dir.file("a.img"), {});
  const RunResult r = run_quivet({"--image", "a.img", c.word}, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CliDiagnosticsOnImage,
    ::testing::Values(
        DiagCase{"bridge-info", 0,
                 "transport:        image\nbridge info:      not applicable to this backend\n", ""},
        DiagCase{"status", 1, "", "quivet: status is only available on a hardware bridge\n"},
        DiagCase{"reset", 1, "", "quivet: reset is only available on a hardware bridge\n"}),
    [](const auto& info) {
      // GoogleTest does not accept '-' in a parameter name, so "bridge-info" runs as
      // "bridge_info".
      std::string s = info.param.word;
      for (char& ch : s) if (ch == '-') ch = '_';
      return s;
    });

}  // namespace
