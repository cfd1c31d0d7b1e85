// The raw commands: a whole cartridge to and from a local file.
#include <gtest/gtest.h>

#include "cli/commands/raw.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"

namespace {

// Runs raw-read and raw-write in two ways. Tests that start the program through run_quivet check
// exit status, exact messages and the files left in a temporary directory. Tests that call
// cmd_raw_write in process go through raw_write, or set up their own MemMedium, so they can inject
// failures and count reads, writes and syncs on the medium. Expected messages are compared whole,
// so any change to the wording breaks these tests.
TEST(RawRead, WithAndWithoutSize) {
  TempDir dir;
  std::vector<uint8_t> img = Fixture::formatted(10).bytes();
  // The first 1280 bytes are left alone because they hold the metadata. The volume stays valid,
  // and raw-read can take its size from it when none is given.
  for (size_t i = 1280; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 31);
  write_bytes(dir.file("v.img"), img);

  RunResult r = run_quivet({"--image", "v.img", "raw-read", "all.bin"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "raw read: 10240 bytes -> all.bin\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(dir.file("all.bin")), img);

  // The leading zero makes this octal: 010 is 8 KiB, so 8192 bytes are read. Parsed as decimal it
  // would give the full 10240.
  r = run_quivet({"--image", "v.img", "raw-read", "part.bin", "010"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "raw read: 8192 bytes -> part.bin\n");
  EXPECT_EQ(read_bytes(dir.file("part.bin")), std::vector<uint8_t>(img.begin(), img.begin() + 8192));
}

// Without a size the length comes from the volume, so an all-zero medium is refused before the
// output file exists. With a size nothing on the medium has to be valid.
TEST(RawRead, SizeGivenReadsEvenABlankMedium) {
  TempDir dir;
  write_bytes(dir.file("blank.img"), std::vector<uint8_t>(16384, 0));
  RunResult r = run_quivet({"--image", "blank.img", "raw-read", "x.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: raw-read needs SIZE_KIB when the cartridge is not valid FTV2\n");
  EXPECT_FALSE(file_exists(dir.file("x.bin")));

  r = run_quivet({"--image", "blank.img", "raw-read", "x.bin", "16"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_bytes(dir.file("x.bin")), std::vector<uint8_t>(16384, 0));
}

TEST(RawRead, FailuresLeaveNoFile) {
  TempDir dir;
  write_bytes(dir.file("small.img"), Fixture::formatted(8).bytes());
  // 64 is accepted as a size, but the image holds only 8 KiB, so it is the read that fails and
  // x.bin must not remain.
  RunResult r = run_quivet({"--image", "small.img", "raw-read", "x.bin", "64"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(file_exists(dir.file("x.bin")));

  // 12 is refused as a size in itself, with its own message, unlike the 64 above.
  r = run_quivet({"--image", "small.img", "raw-read", "x.bin", "12"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: invalid raw size\n");
  EXPECT_FALSE(file_exists(dir.file("x.bin")));

  r = run_quivet({"--image", "small.img", "raw-read", "no/x.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: cannot create no/x.bin: No such file or directory\n");
}

// One raw-write of content onto a medium of medium_size bytes, in process.
struct RawWriteRun {
  Captured c;
  MemMedium m;
};

// Stores content as src.bin, runs cmd_raw_write on it against the given medium, and returns the
// captured output together with the medium as the command left it, counters included.
RawWriteRun raw_write(const TempDir& dir, const std::vector<uint8_t>& content, MemMedium m) {
  write_bytes(dir.file("src.bin"), content);
  RawWriteRun run{{}, std::move(m)};
  // The backend must point at run.m, after the move. Pointed at the parameter, it would leave the
  // counters and bytes in an object the caller never sees.
  Backend b = mem_backend(&run.m);
  const std::string path = dir.file("src.bin");
  run.c = capture_run([&] { return cmd_raw_write(&b, path.c_str()); });
  return run;
}

TEST(RawWrite, LengthOutsideOneTo65536IsRefused) {
  TempDir dir;
  for (const size_t n : {size_t{0}, size_t{65537}}) {
    SCOPED_TRACE(n);
    // The medium is larger than both lengths, so a refusal can only come from the length check.
    RawWriteRun run = raw_write(dir, pattern(n), MemMedium(70000, 0x11));
    EXPECT_EQ(run.c.status, 1);
    EXPECT_EQ(run.c.out, "");
    EXPECT_EQ(run.c.err, "quivet: raw image must contain 1..65536 bytes\n");
    EXPECT_EQ(run.m.writes, 0);
  }
}

TEST(RawWrite, ChunksOfAtMost1024EachReadBack) {
  TempDir dir;
  const struct {
    size_t len;
    // The length divided by 1024, rounded up: 1500 is 1024 + 476, so 2 chunks, and 65536 is
    // exactly 64.
    int chunks;
  } cases[] = {{1, 1}, {1024, 1}, {1500, 2}, {65536, 64}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.len);
    const std::vector<uint8_t> content = pattern(k.len, 3, 9);
    // The 100 spare bytes give even the longest case an untouched byte just past its end for the
    // last check below.
    RawWriteRun run = raw_write(dir, content, MemMedium(65536 + 100, 0x11));
    EXPECT_EQ(run.c.status, 0);
    EXPECT_EQ(run.c.err, "");
    EXPECT_EQ(run.c.out,
              "raw write + verify: " + std::to_string(k.len) + " bytes from " + dir.file("src.bin") +
                  "\n");
    EXPECT_EQ(run.m.writes, k.chunks);
    // One read per write, with equal byte totals, shows that each chunk is read back at its exact
    // length, even a short last one.
    EXPECT_EQ(run.m.reads, k.chunks);
    EXPECT_EQ(run.m.bytes_written, k.len);
    EXPECT_EQ(run.m.bytes_read, k.len);
    // The sync comes once for the whole image, not once per chunk.
    EXPECT_EQ(run.m.syncs, 1);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), run.m.bytes.begin()));
    EXPECT_EQ(run.m.bytes[k.len], 0x11);
  }
}

TEST(RawWrite, FailingChunkIsNamedByItsStart) {
  TempDir dir;
  const std::vector<uint8_t> content = pattern(1500);
  const struct {
    const char* label;
    // Each is the 1-based number of the call to spoil; 0 spoils none.
    int fail_write, fail_read, corrupt_read;
    const char* at;
    size_t kept;  // bytes of content on the medium afterwards
  } cases[] = {
      {"mismatch in second chunk", 0, 0, 2, "0x400", 1500},
      {"read-back fails in second chunk", 0, 2, 0, "0x400", 1500},
      {"second write fails", 2, 0, 0, "0x400", 1024},
      {"first write fails", 1, 0, 0, "0x0", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    MemMedium m(10240, 0x11);
    m.fail_write = k.fail_write;
    m.fail_read = k.fail_read;
    m.corrupt_read = k.corrupt_read;
    RawWriteRun run = raw_write(dir, content, std::move(m));
    EXPECT_EQ(run.c.status, 1);
    EXPECT_EQ(run.c.out, "");
    EXPECT_EQ(run.c.err, std::string("quivet: raw write verification failed at ") + k.at + "\n");
    // A chunk that fails its read-back has already been written, so 1500 bytes remain. When the
    // second write itself fails, only the first 1024 do.
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + static_cast<long>(k.kept),
                           run.m.bytes.begin()));
    EXPECT_EQ(run.m.bytes[k.kept], 0x11);
    // The command stops at the failing chunk and never gets as far as the sync.
    EXPECT_EQ(run.m.syncs, 0);
  }
}

// Every chunk verified, but the final flush fails: the data may never reach
// the medium, so the command must not report success.
TEST(RawWrite, FailedFinalSyncIsAFailure) {
  TempDir dir;
  MemMedium m(10240, 0);
  m.fail_sync = 1;
  RawWriteRun run = raw_write(dir, pattern(3000), std::move(m));
  EXPECT_EQ(run.c.status, 1);
  EXPECT_EQ(run.c.out, "");
  EXPECT_EQ(run.c.err, "quivet: raw write: sync failed\n");
  EXPECT_EQ(run.m.syncs, 1);
  // 3000 bytes make chunks of 1024, 1024 and 952, all written before the sync fails.
  EXPECT_EQ(run.m.writes, 3);
}

TEST(RawWrite, MissingLocalFile) {
  MemMedium m(1024);
  Backend b = mem_backend(&m);
  const Captured c = capture_run([&] { return cmd_raw_write(&b, "/nonexistent/src.bin"); });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(c.err, "quivet: cannot open /nonexistent/src.bin: No such file or directory\n");
  // The local file is opened before anything is written to the medium.
  EXPECT_EQ(m.writes, 0);
}

TEST(RawWriteImage, NewImageIsAsLongAsTheFileAndALongerOneKeepsItsTail) {
  TempDir dir;
  const std::vector<uint8_t> content = pattern(1500, 5, 2);
  write_bytes(dir.file("src.bin"), content);
  RunResult r = run_quivet({"--image", "new.img", "raw-write", "src.bin"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "raw write + verify: 1500 bytes from src.bin\n");
  EXPECT_EQ(read_bytes(dir.file("new.img")), content);

  // The existing image is longer than the source. Bytes 0 to 1499 are replaced and bytes 1500 to
  // 8191 must survive, so the image may not be truncated.
  const std::vector<uint8_t> old = pattern(8192, 11, 3);
  write_bytes(dir.file("old.img"), old);
  r = run_quivet({"--image", "old.img", "raw-write", "src.bin"}, dir.path());
  EXPECT_EQ(r.status, 0);
  std::vector<uint8_t> expect = old;
  std::copy(content.begin(), content.end(), expect.begin());
  EXPECT_EQ(read_bytes(dir.file("old.img")), expect);
}

// A backup taken with raw-read and written back restores the volume.
TEST(RawImage, BackupRestoresAVolume) {
  TempDir dir;
  ASSERT_EQ(run_quivet({"--image", "v.img", "format", "16"}, dir.path()).status, 0);
  ASSERT_EQ(run_quivet({"--image", "v.img", "raw-read", "backup.bin"}, dir.path()).status, 0);
  // Wiping every byte ensures that whatever matches afterwards came from the backup.
  write_bytes(dir.file("v.img"), std::vector<uint8_t>(16384, 0xFF));
  const RunResult r = run_quivet({"--image", "v.img", "raw-write", "backup.bin"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "raw write + verify: 16384 bytes from backup.bin\n");
  EXPECT_EQ(read_bytes(dir.file("v.img")), Fixture::formatted(16).bytes());
}

}  // namespace
