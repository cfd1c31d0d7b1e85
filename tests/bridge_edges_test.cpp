// The bridge at the edges: a cartridge smaller than what a command would
// write, the serial line's settings after a run, and the emulator's lock on
// the image it serves.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"

namespace {

// One command on the 32 KiB cartridge with its exact exit status and output. The status also tells
// the test which contents to expect afterwards.
struct SmallCase {
  const char* label;
  std::vector<std::string> args;  // after --device DEVICE
  // The format cases do not use the file, so a single byte is enough for them.
  size_t local_size;              // bytes of the local file "big.bin"
  int status;
  const char* out;
  const char* err;
};

// Names the case in gtest's messages by its label instead of by the bytes of the struct.
void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.label; }

class SmallCartridge : public ::testing::TestWithParam<SmallCase> {};

// A 32 KiB cartridge: a command that would write past its end writes nothing.
TEST_P(SmallCartridge, NothingWrittenPastItsEnd) {
  const SmallCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> before = sample_tree().bytes();
  std::vector<uint8_t> cart = Fixture::formatted(32).bytes();
  // Lays the sample tree over the start of a 32 KiB medium, so there are files to lose and a stray
  // write would show. The copy has no bound of its own: the sample must not be larger than the
  // cartridge.
  std::copy(before.begin(), before.end(), cart.begin());
  write_bytes(dir.file("c.kvd"), cart);
  write_bytes(dir.file("big.bin"), pattern(c.local_size, 5, 9));
  SimProcess sim(dir.path(), dir.file("c.kvd"));
  ASSERT_TRUE(sim.running());
  std::vector<std::string> args = {"--device", sim.device()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = run_quivet(args, dir.path());
  // Stopped before the image is read, so the comparison below sees its final contents.
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.status != 0) {
    EXPECT_EQ(read_bytes(dir.file("c.kvd")), cart);
  } else if (c.args[0] == "raw-write") {
    // The same arguments to pattern() give the same bytes again. Comparing the whole image works
    // because the one raw-write that succeeds is exactly 32 * 1024 = 32768 bytes long and leaves
    // nothing of the old contents.
    EXPECT_EQ(read_bytes(dir.file("c.kvd")), pattern(c.local_size, 5, 9));
  } else {
    EXPECT_EQ(read_bytes(dir.file("c.kvd")), Fixture::formatted(32).bytes());
  }
}

// The address in a message is the last one the command needs: 65536 bytes end at 0xffff, and 32769
// bytes end at 0x8000, one past the cartridge's last address 0x7fff. The failing command is 0x10,
// a read, so the end is probed before anything is written. The 32768-byte and 32 KiB cases show
// that an exact fit is accepted.
const SmallCase SMALL_CASES[] = {
    {"raw_write_64k", {"raw-write", "big.bin"}, 65536, 1, "",
     "quivet: bridge status 4 for command 0x10\n"
     "quivet: raw write: the cartridge does not reach 0xffff; nothing written\n"},
    {"raw_write_one_byte_too_many", {"raw-write", "big.bin"}, 32769, 1, "",
     "quivet: bridge status 4 for command 0x10\n"
     "quivet: raw write: the cartridge does not reach 0x8000; nothing written\n"},
    {"format_64", {"format", "64"}, 1, 1, "",
     "quivet: bridge status 4 for command 0x10\n"
     "quivet: format: the cartridge does not reach 0xffff; nothing written\n"},
    {"raw_write_whole", {"raw-write", "big.bin"}, 32768, 0,
     "raw write + verify: 32768 bytes from big.bin\n", ""},
    {"format_32", {"format", "32"}, 1, 0, "formatted FTV2: 32 KiB\n", ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, SmallCartridge, ::testing::ValuesIn(SMALL_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// The settings a terminal program would leave on the line: cooked input,
// 9600 baud, reads that wait for a byte.
termios cooked(termios t) {
  t.c_iflag = ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ISIG | IEXTEN;
  // The size bits have to be cleared before CS8 is set, since they form one field and not separate
  // flags.
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8 | CREAD | HUPCL;
  // Reads do not use these two while ICANON is set, but a program that switches to raw input
  // changes them, so they are given known values to compare.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  // The speeds come after c_cflag because Linux keeps them in bits of that field.
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

// Turns the compared settings into text, so a failed check shows which one differs. Of the control
// characters only VMIN and VTIME are included.
std::string settings_of(const termios& t) {
  return "iflag " + std::to_string(t.c_iflag) + " oflag " + std::to_string(t.c_oflag) +
         " cflag " + std::to_string(t.c_cflag) + " lflag " + std::to_string(t.c_lflag) +
         " vmin " + std::to_string(t.c_cc[VMIN]) + " vtime " + std::to_string(t.c_cc[VTIME]) +
         " ispeed " + std::to_string(cfgetispeed(&t)) + " ospeed " +
         std::to_string(cfgetospeed(&t));
}

struct LineCase {
  const char* label;
  std::vector<std::string> sim_options;
  int status;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.label; }

class LineSettings : public ::testing::TestWithParam<LineCase> {};

// Puts known settings on the line, runs quivet, and compares what is there afterwards, for a run
// that succeeds and for runs that fail while opening the bridge.
TEST_P(LineSettings, AreAsTheRunFoundThem) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(8).bytes());
  SimProcess sim(dir.path(), dir.file("c.kvd"), GetParam().sim_options);
  ASSERT_TRUE(sim.running());
  // Held open across the run so the settings can be read on the same terminal before and after.
  // O_NOCTTY keeps it from becoming the test's controlling terminal, and O_CLOEXEC keeps the
  // descriptor out of quivet.
  const int fd = open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  termios found{};
  ASSERT_EQ(tcgetattr(fd, &found), 0);
  const termios set = cooked(found);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &set), 0);
  // Read back because tcsetattr reports success even if only some of the changes were made; the
  // comparison must start from what the terminal really holds.
  ASSERT_EQ(tcgetattr(fd, &found), 0);

  const RunResult r = run_quivet({"--device", sim.device(), "info"});
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  termios after{};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  close(fd);
  EXPECT_EQ(settings_of(after), settings_of(found));
}

// The failing cases matter because they leave by other ways: one after an identify answer with
// protocol 2, the other when request 1, the identify itself, gets an error status.
const LineCase LINE_CASES[] = {
    {"after_a_command", {}, 0},
    {"after_a_wrong_protocol", {"--protocol", "2"}, 1},
    {"after_a_failed_identify", {"--fault", "status@1"}, 1},
};

INSTANTIATE_TEST_SUITE_P(Runs, LineSettings, ::testing::ValuesIn(LINE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// While the emulator serves an image, no one else may change it: a change
// made beside it would be lost at the emulator's next write.
TEST(BridgeSimLock, ServedImageIsInUse) {
  TempDir dir;
  // The second emulator gets its own folder, so that only the image is shared and a clash over the
  // device link cannot be what stops it.
  TempDir other;
  const std::string image = dir.file("c.kvd");
  const std::vector<uint8_t> before = Fixture::formatted(10).bytes();
  write_bytes(image, before);
  write_bytes(dir.file("a.bin"), pattern(100));
  SimProcess sim(dir.path(), image);
  ASSERT_TRUE(sim.running());

  const RunResult r = run_quivet({"--image", image, "put", "a.bin", "/viaimage"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: " + image + " is in use by another process\n");
  SimProcess second(other.path(), image);
  EXPECT_FALSE(second.running());

  EXPECT_EQ(sim.stop(), 0);
  // The refused put and the second emulator must have left the image as it was.
  EXPECT_EQ(read_bytes(image), before);
  // The same command now succeeds, which shows that the lock was the only obstacle and that it
  // ends with the emulator.
  const RunResult after = run_quivet({"--image", image, "put", "a.bin", "/viaimage"}, dir.path());
  EXPECT_EQ(after.status, 0) << after.err;
}

}  // namespace
