// The wrappers, the verified write and the image backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "backend/backend.h"
#include "backend/diag.h"
#include "backend/image.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"

namespace {

// A zeroed record has null in every slot, so the wrappers answer by themselves: reads and writes
// fail, a sync has nothing to do and succeeds, and the three bridge calls report that they are
// unsupported. A null record gets the same answers as an empty one.
TEST(BackendWrappers, ClosedRecordGivesFixedAnswers) {
  Backend b{};
  uint8_t byte = 0;
  BridgeInfo info{};
  EXPECT_EQ(backend_read(&b, 0, &byte, 1), -1);
  EXPECT_EQ(backend_write(&b, 0, &byte, 1), -1);
  EXPECT_EQ(backend_sync(&b), 0);
  EXPECT_EQ(backend_bridge_info(&b, &info), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_status(&b, &byte), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_reset(&b), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_read(nullptr, 0, &byte, 1), -1);
  EXPECT_EQ(backend_sync(nullptr), 0);
  EXPECT_EQ(backend_reset(nullptr), BACKEND_UNSUPPORTED);
  backend_close(nullptr);
  backend_close(&b);
  EXPECT_EQ(b.state, nullptr);
  EXPECT_EQ(b.name, nullptr);
}

TEST(BackendWrappers, CloseCallsSlotOnceAndClearsEveryField) {
  // The close slot is a plain function pointer, so its lambda can't capture and must count in a
  // static. It is zeroed here because a static keeps its value if the test runs again in one
  // process.
  static int closes = 0;
  closes = 0;
  // The fields are set by position: state, six unused slots, close, name, diag, moved. The state
  // 0x1 only has to be non-null, since the lambda ignores its argument.
  Backend b{reinterpret_cast<void*>(0x1), nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, [](void*) { ++closes; }, "x", backend_diag_stderr,
            [](size_t) {}};
  backend_close(&b);
  // The first close has cleared the slot, so this one finds nothing to call and the count stays at
  // 1.
  backend_close(&b);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(b.state, nullptr);
  EXPECT_EQ(b.close, nullptr);
  EXPECT_EQ(b.name, nullptr);
  EXPECT_EQ(b.diag, nullptr);
  EXPECT_EQ(b.moved, nullptr);
}

// What a front end's diag hook has been handed.
std::string diag_kept;
// The hook gets no context pointer, so the text goes to a global that a test must clear first.
// Lines are appended, so a comparison covers everything handed over since then.
void diag_keep(const char* line) { diag_kept += line; }

TEST(BackendDiag, WholeLinesReachTheHookOrStandardError) {
  Backend b{};
  b.diag = diag_keep;
  diag_kept.clear();
  const std::string path(1000, 'p');  // well past any small line buffer
  backend_diagf(&b, "quivet: cannot open %s: %s\n", path.c_str(), "gone");
  EXPECT_EQ(diag_kept, "quivet: cannot open " + path + ": gone\n");

  // Without a hook, or without a record at all, the line falls back to standard error. The last
  // check of diag_kept shows that the old hook heard nothing more.
  b.diag = nullptr;
  Captured c = capture_run([&] {
    backend_diagf(&b, "quivet: bridge status %u\n", 4u);
    backend_diagf(nullptr, "quivet: %s\n", path.c_str());
    backend_diag_stderr("as it is\n");
    return 0;
  });
  EXPECT_EQ(c.err, "quivet: bridge status 4\nquivet: " + path + "\nas it is\n");
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(diag_kept, "quivet: cannot open " + path + ": gone\n");
}

TEST(BackendWriteVerified, ReadBackThatDiffersInOneByteFails) {
  MemMedium m(1024);
  Backend b = mem_backend(&m);
  std::vector<uint8_t> data(512, 0x5A);
  EXPECT_EQ(backend_write_verified(&b, 256, data.data(), data.size()), 0);
  EXPECT_EQ(m.writes, 1);
  EXPECT_EQ(m.reads, 1);
  // Reads are counted from 1. One has been made, so this spoils read 2, which is the read-back of
  // the next call.
  m.corrupt_read = m.reads + 1;
  EXPECT_EQ(backend_write_verified(&b, 256, data.data(), data.size()), -1);
  EXPECT_EQ(m.bytes[256], 0x5A);  // the write itself went through
}

TEST(BackendWriteVerified, RefusesMoreThanItsScratchBeforeWriting) {
  MemMedium m(2048);
  Backend b = mem_backend(&m);
  // One byte over the 512 that pass in the test above. The medium holds 2048 bytes, so the range
  // itself is no reason to refuse.
  std::vector<uint8_t> data(513, 1);
  EXPECT_EQ(backend_write_verified(&b, 0, data.data(), data.size()), -1);
  EXPECT_EQ(m.writes, 0);
}

TEST(BackendWriteVerified, WriteOrReadFailureFails) {
  MemMedium m(512);
  Backend b = mem_backend(&m);
  uint8_t data[256] = {};
  m.fail_write = 1;
  EXPECT_EQ(backend_write_verified(&b, 0, data, sizeof data), -1);
  m.fail_read = 1;
  EXPECT_EQ(backend_write_verified(&b, 0, data, sizeof data), -1);
  // The first call stops at its failed write and never reads. The second call gets past its write
  // and fails on read 1, so the total is one.
  EXPECT_EQ(m.reads, 1);
}

// Any length in one write and one read, compared to the last byte; a
// failing write is not followed by a read.
TEST(BackendWriteVerifiedLong, WholeRangeOnceEachComparedInFull) {
  MemMedium m(65536);
  Backend b = mem_backend(&m);
  const std::vector<uint8_t> data = pattern(64256);
  // 1280 + 64256 = 65536, so the range ends exactly at the end of the medium.
  EXPECT_EQ(backend_write_verified_long(&b, 1280, data.data(), data.size()), 0);
  EXPECT_EQ(m.read_lens, std::vector<size_t>{64256});
  EXPECT_EQ(m.write_log.size(), 1u);
  // The first and the last index of the data: a comparison that skipped either end would miss one
  // of them. The read to spoil is set anew on each pass because the count goes on.
  for (const size_t wrong : {size_t{0}, size_t{64255}}) {
    m.corrupt_read = m.reads + 1;
    m.corrupt_byte = wrong;
    EXPECT_EQ(backend_write_verified_long(&b, 1280, data.data(), data.size()), -1) << wrong;
  }
  m.fail_write = m.writes + 1;
  const int reads = m.reads;
  EXPECT_EQ(backend_write_verified_long(&b, 0, data.data(), data.size()), -1);
  EXPECT_EQ(m.reads, reads);
  EXPECT_EQ(backend_write_verified_long(&b, 0, nullptr, 0), 0);
}

class ImageBackend : public ::testing::Test {
 protected:
  TempDir dir;
  Backend b{};
  // This runs before the members are destroyed, so the image is closed before its directory goes.
  // A test may close b earlier, since closing twice does no harm.
  void TearDown() override { backend_close(&b); }
};

TEST_F(ImageBackend, FillsTheImageSlotsAndNoBridgeSlots) {
  write_bytes(dir.file("a.img"), std::vector<uint8_t>(16, 7));
  ASSERT_EQ(image_open(&b, dir.file("a.img").c_str(), 0), 0);
  EXPECT_STREQ(b.name, "image");
  EXPECT_EQ(b.read, image_read);
  EXPECT_EQ(b.sync, image_sync);
  EXPECT_EQ(b.close, image_close);
  uint8_t byte = 0;
  BridgeInfo info{};
  EXPECT_EQ(backend_bridge_info(&b, &info), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_status(&b, &byte), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_reset(&b), BACKEND_UNSUPPORTED);
  EXPECT_EQ(backend_sync(&b), 0);
}

TEST_F(ImageBackend, MissingFileIsCreatedOnlyWithCreate) {
  const std::string path = dir.file("new.img");
  // A failed open must not touch the caller's record, and the sentinel name would show it if it
  // did.
  Backend untouched{};
  untouched.name = "sentinel";
  EXPECT_EQ(image_open(&untouched, path.c_str(), 0), -1);
  EXPECT_STREQ(untouched.name, "sentinel");
  EXPECT_FALSE(file_exists(path));
  ASSERT_EQ(image_open(&b, path.c_str(), 1), 0);
  EXPECT_TRUE(file_exists(path));
  EXPECT_EQ(image_open(nullptr, path.c_str(), 1), -1);
  EXPECT_EQ(image_open(&untouched, nullptr, 1), -1);
}

TEST_F(ImageBackend, CreateNeverTruncatesAnExistingImage) {
  const std::string path = dir.file("keep.img");
  write_bytes(path, {1, 2, 3});
  ASSERT_EQ(image_open(&b, path.c_str(), 1), 0);
  // Close before reading back, so that the file is compared as the whole open and close cycle
  // leaves it.
  backend_close(&b);
  EXPECT_EQ(read_bytes(path), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ImageBackend, ReadsEndAtTheFileAndWritesExtendIt) {
  const std::string path = dir.file("e.img");
  ASSERT_EQ(image_open(&b, path.c_str(), 1), 0);
  uint8_t buf[256] = {};
  EXPECT_EQ(backend_read(&b, 0, buf, 256), -1);  // empty file
  const uint8_t data[4] = {9, 8, 7, 6};
  ASSERT_EQ(backend_write(&b, 100, data, 4), 0);  // beyond the end
  EXPECT_EQ(backend_read(&b, 100, buf, 4), 0);    // ends exactly at the end
  EXPECT_EQ(buf[3], 6);
  // The file is 104 bytes long after the write at 100. This read would need bytes 101 to 104, one
  // too many, and a partial read counts as a failure.
  EXPECT_EQ(backend_read(&b, 101, buf, 4), -1);
  EXPECT_EQ(backend_read(&b, 50, buf, 0), 0);
  EXPECT_EQ(backend_write(&b, 5000, data, 0), 0);
  // read_bytes looks at the file by its path, so whatever the stream still buffers must be pushed
  // out first.
  ASSERT_EQ(backend_sync(&b), 0);
  const std::vector<uint8_t> on_disk = read_bytes(path);
  ASSERT_EQ(on_disk.size(), 104u);  // the zero-length write did not extend it
  // The gap from 0 to 99 that the write skipped reads as zeros.
  EXPECT_EQ(on_disk[0], 0);
  EXPECT_EQ(on_disk[103], 6);
}

// The sync is the descriptor's fsync, not only the stream's flush: on a
// file that cannot be synced (a FIFO, where fsync gives EINVAL), it fails.
TEST_F(ImageBackend, SyncFailsWhereTheFileCannotBeSynced) {
  const std::string path = dir.file("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(image_open(&b, path.c_str(), 0), 0);
  EXPECT_EQ(backend_sync(&b), -1);
}

// C requires a flush or a reposition between writing and reading on one stream, and a verified
// write does both in a row. The file starts as zeros, so stale bytes could not match 0xA5.
TEST_F(ImageBackend, ReadAfterWriteSeesTheWriteThroughTheStream) {
  const std::string path = dir.file("rw.img");
  write_bytes(path, std::vector<uint8_t>(1024, 0));
  ASSERT_EQ(image_open(&b, path.c_str(), 0), 0);
  std::vector<uint8_t> data(512, 0xA5);
  EXPECT_EQ(backend_write_verified(&b, 256, data.data(), data.size()), 0);
}

}  // namespace
