// Whole local files in and out, and the SIZE_KIB operand.
#include <gtest/gtest.h>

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
  uint8_t* buf = nullptr;
  size_t len = 0;
  ASSERT_EQ(read_local_file(dir.file("f").c_str(), &buf, &len), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), data);
  delete[] buf;
}

TEST(LocalFile, EmptyFileGivesAFreeableBufferOfLengthZero) {
  TempDir dir;
  ASSERT_EQ(write_local_file(dir.file("e").c_str(), nullptr, 0), 0);
  ASSERT_TRUE(file_exists(dir.file("e")));
  EXPECT_TRUE(read_bytes(dir.file("e")).empty());
  uint8_t* buf = nullptr;
  size_t len = 99;
  ASSERT_EQ(read_local_file(dir.file("e").c_str(), &buf, &len), 0);
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(len, 0u);
  delete[] buf;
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
  uint8_t* buf = reinterpret_cast<uint8_t*>(0x1);
  size_t len = 77;
  Captured c = capture_run([&] { return read_local_file(missing.c_str(), &buf, &len); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot open " + missing + ": No such file or directory\n");
  EXPECT_EQ(buf, reinterpret_cast<uint8_t*>(0x1));
  EXPECT_EQ(len, 77u);
  const uint8_t one = 1;
  c = capture_run([&] { return write_local_file(missing.c_str(), &one, 1); });
  EXPECT_EQ(c.status, -1);
  EXPECT_EQ(c.err, "quivet: cannot create " + missing + ": No such file or directory\n");
}

TEST(LocalFile, WriteThatCannotCompleteFails) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<uint8_t> data = pattern(10000);
  EXPECT_EQ(write_local_file("/dev/full", data.data(), data.size()), -1);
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
                      SizeCase{"0x", -1, 0}, SizeCase{"x10", -1, 0}));

}  // namespace
