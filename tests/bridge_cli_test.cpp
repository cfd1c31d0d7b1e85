// quivet over the emulated bridge (quivet-bridge-sim on a pseudo-terminal),
// as a user runs it: diagnostics, failures of the line, and every command
// giving what it gives on an image file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"

namespace {

// Reads a text file as lines without their newlines; a newline at the end adds no empty line. A
// file that cannot be opened gives an empty list rather than an error, so the callers notice it by
// comparing the size or the contents.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts the words of tail after head. Taking head by value means the caller's list stays as it was,
// so one "--device" prefix can serve several runs.
std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Checks the printed text of three commands and then, from the emulator's log, how many exchanges
// they took. One emulator serves all three runs, so its request numbers run on while the sequence
// numbers begin again at 1 with every new quivet process.
TEST(BridgeCli, DiagnosticsPrintTheirLines) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(10).bytes());
  SimProcess sim(dir.path(), dir.file("c.kvd"),
                 {"--firmware", "1.2.3", "--capabilities", "0x5", "--max-transfer", "512",
                  "--controller-status", "0x41", "--log", dir.file("log")});
  ASSERT_TRUE(sim.running());
  const std::vector<std::string> dev = {"--device", sim.device()};

  RunResult r = run_quivet(with(dev, {"bridge-info"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "transport:        USB CDC bridge\n"
            "protocol:         1\n"
            "firmware:         1.2.3\n"
            "max transfer:     512 bytes\n"
            "capabilities:     0x00000005\n");
  EXPECT_EQ(r.err, "");
  r = run_quivet(with(dev, {"status"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "KVD status:       0x41\n");
  EXPECT_EQ(r.err, "");
  r = run_quivet(with(dev, {"reset"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "KVD bus reset: OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sim.stop(), 0);

  // The log is read only once the emulator has stopped, so a line still on its way cannot be
  // missed.
  const std::vector<std::string> log = lines_of(dir.file("log"));
  // Three runs make 1 + 2 + 2 = 5 requests: status and reset first identify the bridge with
  // command 0x02, then send their own command as sequence 2. The space after the sequence number
  // keeps "sequence 1 " from also matching 10 or 11.
  const char* want[] = {"request 1: command 0x02 sequence 1 ", "request 2: command 0x02 sequence 1 ",
                        "request 3: command 0x12 sequence 2 ", "request 4: command 0x02 sequence 1 ",
                        "request 5: command 0x13 sequence 2 "};
  ASSERT_EQ(log.size(), std::size(want));  // bridge-info makes no exchange of its own
  // rfind with position 0 can only match at the start, so this tests a prefix and leaves the rest
  // of the log line open.
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].rfind(want[i], 0), 0u) << log[i];
}

TEST(BridgeCli, DiagnosticsFailOnAnErrorStatus) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), std::vector<uint8_t>(8192));
  // The number after @ counts requests over the emulator's life, not within a run. The status run
  // makes requests 1 and 2 and the reset run makes 3 and 4, so the faults hit 0x12 and 0x13 and
  // leave both identify exchanges whole. A fault without a value answers with status 6, as the
  // second message shows.
  SimProcess sim(dir.path(), dir.file("c.kvd"), {"--fault", "status=5@2", "--fault", "status@4"});
  ASSERT_TRUE(sim.running());
  RunResult r = run_quivet({"--device", sim.device(), "status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quivet: bridge status 5 for command 0x12\n"
            "quivet: failed to read KVD controller status\n");
  r = run_quivet({"--device", sim.device(), "reset"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: bridge status 6 for command 0x13\nquivet: bus reset failed\n");
}

// An ordinary file can be opened but has no terminal settings, so the run must end at ENOTTY, even
// though the file holds a valid formatted cartridge.
TEST(BridgeCli, RegularFileIsNotABridge) {
  TempDir dir;
  write_bytes(dir.file("plain"), Fixture::formatted(8).bytes());
  const RunResult r = run_quivet({"--device", dir.file("plain"), "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: cannot configure " + dir.file("plain") + ": " +
                       std::strerror(ENOTTY) + "\n");
}

// Uses format because it is a command that writes: an open that creates missing files would leave
// a plain file under the device's name, which the last check looks for.
TEST(BridgeCli, MissingNodeIsNeverCreated) {
  TempDir dir;
  const RunResult r = run_quivet({"--device", dir.file("ttyNone"), "format", "10"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: cannot open " + dir.file("ttyNone") + ": " + std::strerror(ENOENT) +
                       "\n");
  EXPECT_FALSE(file_exists(dir.file("ttyNone")));
}

TEST(BridgeCli, SilentDeviceFailsAfterTheWait) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), std::vector<uint8_t>(8192));
  SimProcess sim(dir.path(), dir.file("c.kvd"), {"--fault", "silent"});
  ASSERT_TRUE(sim.running());
  // A steady clock cannot be set back or forward during the run, which would falsify the measured
  // wait.
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = run_quivet({"--device", sim.device(), "bridge-info"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: " + sim.device() + " did not answer as an LX47 KVD bridge\n");
  // Only a lower bound is checked: giving up too early is a failure, while a busy machine may well
  // take longer.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST(BridgeSimProgram, UsageAndRefusals) {
  TempDir dir;
  RunResult r = run_program(QUIVET_SIM_BIN, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: quivet-bridge-sim [OPTION]... IMAGE\n", 0), 0u);
  EXPECT_EQ(r.err, "");
  // Kept both to compare with the output of -h and to find, further down, the options that take a
  // value.
  const std::string usage = r.out;
  // The word after -h would be an image name, yet the help is printed and the run succeeds, so
  // help wins over whatever else is given.
  r = run_program(QUIVET_SIM_BIN, {"-h", "x"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, usage);
  r = run_program(QUIVET_SIM_BIN, {"--version", "x.kvd"});
  EXPECT_EQ(r.status, 0);
  // regex_match has to cover the whole output, so an additional line before or after the version
  // would fail here.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("quivet-bridge-sim [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << r.out;
  EXPECT_EQ(r.err, "");

  // Each refusal names what is wrong; nothing is created or opened.
  const std::string hint = "Try 'quivet-bridge-sim --help'.\n";
  // first_line leaves out the program name in front and the hint behind, as the loop adds both. It
  // must then equal the whole error output, so a second complaint about the same arguments fails
  // too.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } refusals[] = {
      {{}, "no image file given: (missing)"},
      {{"--foo"}, "unknown option '--foo'"},
      {{"--foo", "x"}, "unknown option '--foo'"},
      {{"x", "--bogus", "1"}, "unknown option '--bogus'"},
      {{"-x", "c.kvd"}, "unknown option '-x'"},
      {{"--link=kvd", "x"}, "unknown option '--link=kvd'"},
      {{"x", "--log"}, "option needs a value: --log"},
      {{"--fault", "sparkle", "x"}, "bad fault: sparkle"},
      {{"--fault", "crc@0", "x"}, "bad fault: crc@0"},
      {{"--create", "12", "x"}, "cartridge size must be 8, 10, 16, 32 or 64: 12"},
      {{"--max-transfer", "-1", "x"}, "bad number: -1"},
      {{"a", "b"}, "more than one image: b"},
  };
  // The runs start inside the empty temporary folder, so an image, link or log made by mistake
  // under a relative name such as "x" would show in the is_empty check below.
  for (const auto& c : refusals) {
    r = run_program(QUIVET_SIM_BIN, c.args, dir.path());
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "quivet-bridge-sim: " + c.first_line + "\n" + hint) << label;
  }
  // Every option the usage text shows with a value wants one, so the parser
  // and the text cannot drift apart.
  size_t with_value = 0;
  // The usage text itself is the list of options to try, so a newly documented option is tested
  // without a change here.
  std::istringstream lines(usage);
  // Matches two leading spaces, a long option, one space and a capital letter. "  --link PATH"
  // gives "--link" in the first group; an option followed by more spaces and its description does
  // not match.
  const std::regex value_option("^  (--[a-z-]+) [A-Z]");  // "  --link PATH   ..."
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, value_option)) continue;
    ++with_value;
    // The option comes last, after the image, so that there is no following word the parser could
    // take for its value.
    r = run_program(QUIVET_SIM_BIN, {"x", m[1].str()}, dir.path());
    EXPECT_EQ(r.status, 2) << m[1];
    EXPECT_EQ(r.err, "quivet-bridge-sim: option needs a value: " + m[1].str() + "\n" + hint);
  }
  // Guards the loop itself: if the layout of the usage text changed and the pattern matched
  // nothing, the loop would pass without having tested an option.
  EXPECT_GE(with_value, 13u);  // the pattern finds them all
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // From here on the arguments are well formed and the failure comes from the file system, so the
  // status is 1 instead of 2 and no usage hint follows.
  r = run_program(QUIVET_SIM_BIN, {"missing.kvd"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "quivet-bridge-sim: cannot open missing.kvd: No such file or directory\n"
            "quivet-bridge-sim: use --create KIB to make a blank cartridge\n");
  // The path wanted for the link is already an ordinary file. The emulator has to give up and
  // leave its single byte alone, not replace it with the link.
  write_bytes(dir.file("taken"), {1});
  r = run_program(QUIVET_SIM_BIN, {"--link", "taken", "--create", "8", "c.kvd"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_bytes(dir.file("taken")), std::vector<uint8_t>{1});
  r = run_program(QUIVET_SIM_BIN, {"--create", "8", "no/such/dir.kvd"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet-bridge-sim: cannot open no/such/dir.kvd: No such file or directory\n");
}

TEST(BridgeSimProgram, CreatesBlankCartridgeAndReportsStats) {
  TempDir dir;
  {
    // The image does not exist yet: --create 16 makes the blank 16 KiB cartridge that the format
    // command then fills.
    SimProcess sim(dir.path(), dir.file("new.kvd"),
                   {"--create", "16", "--stats", dir.file("stats")});
    ASSERT_TRUE(sim.running());
    EXPECT_EQ(run_quivet({"--device", sim.device(), "format", "16"}).status, 0);
    EXPECT_EQ(sim.stop(), 0);
  }
  // Formatting over the bridge must give byte for byte the medium that the fixture builds,
  // including the erased area behind the file system's head.
  EXPECT_EQ(read_bytes(dir.file("new.kvd")), Fixture::formatted(16).bytes());
  EXPECT_FALSE(file_exists(dir.file("kvd")));  // the link goes with the program
  const std::vector<std::string> stats = lines_of(dir.file("stats"));
  // One identify, a 1-byte read of the last address, 16 erase writes of
  // 1024 bytes, the first read back, and three verified writes, each read back.
  const std::vector<std::string> want = {"requests 25", "answered 25", "bytes_in 18364",
                                         "bytes_out 3021", "identify 1", "read 5", "write 19",
                                         "status 0", "reset 0", "writes_applied 19"};
  // The counts add up: 16 erase writes and 3 verified ones are 19 writes, 1 + 1 + 3 are 5 reads,
  // and with one identify that makes 25 requests. writes_applied equal to write shows that every
  // write reached the cartridge.
  EXPECT_EQ(stats, want);
}

// One command run the same way on an image file and over the bridge.
struct Step {
  // The words after "--image cart.kvd" or "--device DEVICE". File names in them are relative, so
  // the same step works in either folder and prints the same names.
  std::vector<std::string> args;
};

// Runs the steps on a copy of medium as an image file and over the emulated
// bridge, each side in a folder of its own holding the same local files;
// every step must print the same (transport line aside), return the same,
// and leave the same local files and cartridge bytes.
void expect_same_as_image(const std::vector<uint8_t>& medium,
                          const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                          const std::vector<Step>& steps) {
  // Separate folders let both sides use the same relative file names without overwriting each
  // other's results.
  TempDir on_image;
  TempDir on_bridge;
  for (const TempDir* d : {&on_image, &on_bridge}) {
    write_bytes(d->file("cart.kvd"), medium);
    for (const auto& [name, bytes] : files) write_bytes(d->file(name), bytes);
  }
  // Started once for all the steps, so the cartridge carries its state from one step to the next,
  // just as the image file does on the other side.
  SimProcess sim(on_bridge.path(), on_bridge.file("cart.kvd"));
  ASSERT_TRUE(sim.running());
  for (const Step& s : steps) {
    const std::string label = testing::PrintToString(s.args);
    const RunResult a = run_quivet(with({"--image", "cart.kvd"}, s.args), on_image.path());
    RunResult b = run_quivet(with({"--device", sim.device()}, s.args), on_bridge.path());
    const std::string bridge_line = "transport:      USB CDC bridge\n";
    // The transport is the one thing that may differ, so the bridge's wording is turned into the
    // image's and the rest of the output is compared exactly. Output without that line is left as
    // it is.
    if (const size_t at = b.out.find(bridge_line); at != std::string::npos) {
      b.out.replace(at, bridge_line.size(), "transport:      image\n");
    }
    EXPECT_EQ(b.status, a.status) << label;
    EXPECT_EQ(b.out, a.out) << label;
    EXPECT_EQ(b.err, a.err) << label;
    // The emulator writes through to its image, so the bytes can be compared at once.
    EXPECT_EQ(read_bytes(on_bridge.file("cart.kvd")), read_bytes(on_image.file("cart.kvd")))
        << label;
  }
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(read_bytes(on_bridge.file("cart.kvd")), read_bytes(on_image.file("cart.kvd")));
  // What the commands wrote locally has to match as well as what they printed. A step list that
  // writes under another name needs that name added here; x.txt is for the get that names no local
  // file.
  for (const char* out : {"backup.kvd", "got.bin", "back.bin", "x.txt"}) {
    EXPECT_EQ(read_bytes(on_bridge.file(out)), read_bytes(on_image.file(out))) << out;
  }
}

TEST(BridgeSameAsImage, FormatInfoAndRawCommands) {
  std::vector<uint8_t> other = Fixture::formatted(16).bytes();
  // The first 1280 bytes keep the valid head, so info and a raw-read without a size still work
  // after the raw-write. Behind it, the low byte of i * 7 gives recognizable data: 1280 gives 0
  // and 1281 gives 7.
  for (size_t i = 1280; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i * 7);
  // The order matters: the cartridge starts as 16384 bytes of 0xFF, so the first commands meet an
  // unformatted medium, and the same commands are tried again once format and then raw-write have
  // given it a head.
  expect_same_as_image(std::vector<uint8_t>(16384, 0xFF), {{"other.kvd", other}},
                       {{{"info"}},
                        {{"raw-read", "backup.kvd"}},
                        {{"raw-read", "backup.kvd", "16"}},
                        {{"format", "12"}},
                        {{"format", "16"}},
                        {{"info"}},
                        {{"raw-read", "backup.kvd"}},
                        {{"raw-write", "other.kvd"}},
                        {{"raw-write", "missing.kvd"}},
                        {{"info"}},
                        {{"raw-read", "got.bin", "8"}}});
}

// The steps build on each other. /docs is made twice to meet the error for an existing name,
// huge.bin with 70000 bytes cannot fit in 32 KiB, and /docs/x.txt grows from 300 to 9000 bytes
// when it is put again. The first rmdir of /docs finds it in use; the second comes after both its
// files are gone.
TEST(BridgeSameAsImage, FileSystemCommands) {
  expect_same_as_image(
      Fixture::formatted(32).bytes(),
      {{"big.bin", pattern(9000, 5, 3)}, {"small.txt", pattern(300)}, {"empty", {}},
       {"huge.bin", pattern(70000)}},
      {{{"ls"}},
       {{"mkdir", "/docs"}},
       {{"mkdir", "/docs"}},
       {{"put", "big.bin", "/big.bin"}},
       {{"put", "small.txt", "/docs/x.txt"}},
       {{"put", "empty", "/docs/empty"}},
       {{"put", "small.txt", "/nodir/x.txt"}},
       {{"put", "huge.bin", "/huge.bin"}},
       {{"put", "missing.bin", "/m.bin"}},
       {{"put", "small.txt", "/bad name"}},
       {{"ls"}},
       {{"ls", "/docs"}},
       {{"ls", "/nodir"}},
       {{"get", "/big.bin", "got.bin"}},
       {{"get", "/docs/x.txt"}},
       {{"get", "/none"}},
       {{"verify"}},
       {{"put", "big.bin", "/docs/x.txt"}},
       {{"get", "/docs/x.txt", "back.bin"}},
       {{"rmdir", "/docs"}},
       {{"rm", "/docs/x.txt"}},
       {{"rm", "/docs/x.txt"}},
       {{"rm", "/docs/empty"}},
       {{"rmdir", "/docs"}},
       {{"rmdir", "/big.bin"}},
       {{"info"}},
       {{"verify"}},
       {{"raw-read", "backup.kvd"}}});
}

TEST(BridgeSameAsImage, SmallTransfersAndADamagedCopy) {
  // A bridge that moves 100 bytes per exchange splits every block; a file
  // whose data no longer matches its checksum shows in verify and get.
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "data.bin", ROOT_ID, DATA_START, pattern(1000));
  f.seal();
  std::vector<uint8_t> medium = f.bytes();
  // The damage is done on the bytes taken after seal(), so no checksum is made over it. XOR with
  // 0xFF changes the byte whatever its value was.
  medium[DATA_START * BLOCK_SIZE + 10] ^= 0xFF;
  TempDir on_image;
  TempDir on_bridge;
  write_bytes(on_image.file("cart.kvd"), medium);
  write_bytes(on_bridge.file("cart.kvd"), medium);
  // The shared helper starts its emulator without options, so this test runs its own comparison.
  // At 100 bytes per exchange, the 1000 bytes of data.bin alone need at least ten reads.
  SimProcess sim(on_bridge.path(), on_bridge.file("cart.kvd"), {"--max-transfer", "100"});
  ASSERT_TRUE(sim.running());
  // verify and get meet the damage first. put then takes whatever get left as got.bin, which must
  // be the same on both sides, and the last verify runs after the damaged file has been removed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify"}, {"get", "/data.bin", "got.bin"}, {"ls"},
        {"put", "got.bin", "/again.bin"}, {"rm", "/data.bin"}, {"verify"}}) {
    const RunResult a = run_quivet(with({"--image", "cart.kvd"}, args), on_image.path());
    const RunResult b = run_quivet(with({"--device", sim.device()}, args), on_bridge.path());
    const std::string label = testing::PrintToString(args);
    EXPECT_EQ(b.status, a.status) << label;
    EXPECT_EQ(b.out, a.out) << label;
    EXPECT_EQ(b.err, a.err) << label;
  }
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(read_bytes(on_bridge.file("cart.kvd")), read_bytes(on_image.file("cart.kvd")));
}

}  // namespace

namespace {

// The mount asks for its 1280-byte head in one read, and a cartridge always
// holds that much: when the read fails, the user sees what the bridge did,
// and nothing more is asked of a line that may still carry the spoiled
// answer. raw-read without a size reads the same head for itself.
struct HeadFaultCase {
  // Becomes part of the test's name, where gtest accepts only letters, digits and underscores and
  // wants no duplicates.
  const char* name;
  const char* fault;    // spoils the first read request
  const char* message;  // the bridge's own line, or "" for none
};

// gtest finds this by argument type and uses it in its messages; without it, it would print the
// bytes of the struct.
void PrintTo(const HeadFaultCase& c, std::ostream* os) { *os << c.name; }

class HeadReadFault : public ::testing::TestWithParam<HeadFaultCase> {};

// Spoils the head read of two commands in turn. The test adds the request number to the fault's
// name, so "crc" becomes crc@2 for info and crc@4 for raw-read, while requests 1 and 3, the
// identify exchanges, are answered properly.
TEST_P(HeadReadFault, NamesWhatTheBridgeDid) {
  const HeadFaultCase& c = GetParam();
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(16).bytes());
  // Each run makes the identify exchange, then the head read.
  SimProcess sim(dir.path(), dir.file("c.kvd"),
                 {"--fault", std::string(c.fault) + "@2", "--fault", std::string(c.fault) + "@4",
                  "--log", dir.file("log")});
  ASSERT_TRUE(sim.running());
  const std::string bridge = c.message;
  RunResult r = run_quivet({"--device", sim.device(), "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // For the cases with an empty message this leaves the general error alone, so an additional line
  // from the bridge code would fail the comparison.
  EXPECT_EQ(r.err, bridge + "quivet: I/O error\n");
  r = run_quivet({"--device", sim.device(), "raw-read", "backup.kvd"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            bridge + "quivet: raw-read needs SIZE_KIB when the cartridge is not valid FTV2\n");
  // The local file must not be created before the size is known, or a failed run would leave an
  // empty backup behind.
  EXPECT_FALSE(file_exists(dir.file("backup.kvd")));
  EXPECT_EQ(sim.stop(), 0);
  const std::vector<std::string> log = lines_of(dir.file("log"));
  // Two requests for each of the two runs: a repeated head read or an attempt at the second mirror
  // or block would add a line.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].rfind("request 2: command 0x10 sequence 2 address 0x00000000", 0), 0u) << log[1];
  EXPECT_EQ(log[3].rfind("request 4: command 0x10 sequence 2 address 0x00000000", 0), 0u) << log[3];
}

// Shared by four cases, because a wrong magic, version, command or sequence is reported with the
// same words.
constexpr const char* BAD_HEADER = "quivet: invalid response header from bridge\n";

// The 1280-byte head does not fit in one exchange, and its first part asks for 1024 bytes; long=1
// adds one to that, hence the 1025 in the message. Too short, silent and half answers have no line
// of their own and show only as the command's error.
const HeadFaultCase HEAD_FAULT_CASES[] = {
    {"Magic", "magic", BAD_HEADER},
    {"Version", "version", BAD_HEADER},
    {"Command", "command", BAD_HEADER},
    {"Sequence", "sequence", BAD_HEADER},
    {"Crc", "crc", "quivet: CRC mismatch in bridge response\n"},
    {"Status", "status", "quivet: bridge status 6 for command 0x10\n"},
    {"StatusWithPayload", "status-payload=5", "quivet: bridge status 5 for command 0x10\n"},
    {"OneByteTooLong", "long=1", "quivet: bridge response too large (1025 bytes)\n"},
    {"OneByteShort", "short=1", ""},
    {"Silent", "silent", ""},
    {"HalfAnAnswer", "half=20", ""},
};

INSTANTIATE_TEST_SUITE_P(Faults, HeadReadFault, ::testing::ValuesIn(HEAD_FAULT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
