// Listing, reading whole files and verification, in process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/mounted.h"
#include "volume/name_print.h"
#include "volume/read.h"

namespace {

// Exercises vol_list, vol_read_file, vol_verify and vol_printable_name. Most tests build a
// Fixture, mount it through Mounted, and then compare return codes, results and the medium's read
// counters with values worked out by hand. Mounting already costs reads, so tests take the counter
// beforehand or subtract the mount's 1280 bytes. Output arguments start with marker values such as
// 99 or a lone 9, which shows whether a failed call left them alone.
TEST(List, DirectoryInSlotOrder) {
  Mounted v(sample_tree());
  EntryInfo out[ENTRY_SLOTS];
  size_t count = 99;
  ASSERT_EQ(vol_list(&v.vol, nullptr, out, ENTRY_SLOTS, &count), VOL_OK);
  ASSERT_EQ(count, 4u);
  const char* names[] = {"one", "sub", "empty", "two"};
  // An id is the slot number plus one: two sits in slot 4 and has id 5. Id 3 is missing because no
  // root entry has it.
  const uint16_t ids[] = {1, 2, 4, 5};
  for (size_t i = 0; i < count; ++i) {
    EXPECT_STREQ(out[i].name, names[i]);
    EXPECT_EQ(out[i].id, ids[i]);
  }
  EXPECT_EQ(out[1].type, ENTRY_DIR);
  EXPECT_EQ(out[3].size, 700);

  // A trailing slash is accepted and names the same directory.
  ASSERT_EQ(vol_list(&v.vol, "/sub/", out, ENTRY_SLOTS, &count), VOL_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(out[0].name, "inner");
}

struct ListCase {
  const char* path;
  // How many entries the caller says out can hold.
  size_t capacity;
  int rc;
  size_t count;  // 99: left alone
};

TEST(List, OutcomesAndCodes) {
  // Listing a file yields that one entry. Bad names and paths through a file both count as not
  // found here, although vol_read_file tells them apart. The root holds 4 entries, so a capacity
  // of 3 fails outright and leaves count alone instead of giving a partial list.
  const ListCase cases[] = {
      {"/two", 16, VOL_OK, 1},          {"sub/inner", 16, VOL_OK, 1},
      {"/nodir/x", 16, VOL_ERR_NOT_FOUND, 99}, {"/missing", 16, VOL_ERR_NOT_FOUND, 99},
      {"/bad name", 16, VOL_ERR_NOT_FOUND, 99}, {"/two/x", 16, VOL_ERR_NOT_FOUND, 99},
      {"//", 16, VOL_ERR_NOT_FOUND, 99},  {"/", 3, VOL_ERR_NO_SPACE, 99},
      {"/", 4, VOL_OK, 4},                {"/two", 0, VOL_ERR_NO_SPACE, 99},
  };
  Mounted v(sample_tree());
  for (const ListCase& c : cases) {
    EntryInfo out[ENTRY_SLOTS];
    size_t count = 99;
    EXPECT_EQ(vol_list(&v.vol, c.path, out, c.capacity, &count), c.rc) << c.path;
    EXPECT_EQ(count, c.count) << c.path;
  }
  EntryInfo out[1];
  size_t count = 0;
  EXPECT_EQ(vol_list(&v.vol, "/", nullptr, 1, &count), VOL_ERR_INVALID);
  EXPECT_EQ(vol_list(&v.vol, "/", out, 1, nullptr), VOL_ERR_INVALID);
  EXPECT_EQ(vol_list(nullptr, "/", out, 1, &count), VOL_ERR_INVALID);
}

TEST(List, EmptyDirectory) {
  Mounted v(Fixture::formatted(8));
  EntryInfo out[ENTRY_SLOTS];
  size_t count = 99;
  EXPECT_EQ(vol_list(&v.vol, "/", out, ENTRY_SLOTS, &count), VOL_OK);
  // An empty directory is a success that sets count to 0, not an error that leaves 99.
  EXPECT_EQ(count, 0u);
}

TEST(ReadFile, WholeFileInOneRead) {
  Mounted v(sample_tree());
  const int reads = v.m.reads;
  std::vector<uint8_t> buf;
  ASSERT_EQ(vol_read_file(&v.vol, "/two", &buf), VOL_OK);
  EXPECT_EQ(buf, pattern(700, 3));
  // 700 bytes span three 256-byte blocks, yet they are fetched in a single read.
  EXPECT_EQ(v.m.reads - reads, 1);
  EXPECT_EQ(v.m.bytes_read, 3 * 256 + 512 + 700u);  // mount, then exactly the file's bytes
}

TEST(ReadFile, EmptyFileReadsNothing) {
  Mounted v(sample_tree());
  const int reads = v.m.reads;
  // The old byte must be cleared even though no data is read.
  std::vector<uint8_t> buf{9};
  ASSERT_EQ(vol_read_file(&v.vol, "empty", &buf), VOL_OK);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(v.m.reads, reads);
}

TEST(ReadFile, Failures) {
  Fixture f = sample_tree();
  f.a.entries[4].checksum ^= 1;  // two: stored sum no longer matches
  // Both metadata copies get the damaged sum, so it is in force whichever one is mounted.
  f.b = f.a;
  struct {
    const char* path;
    int rc;
  } const cases[] = {
      {"/sub", VOL_ERR_IS_DIR},        {"/missing", VOL_ERR_NOT_FOUND},
      {"/nodir/x", VOL_ERR_NOT_FOUND}, {"/one/x", VOL_ERR_NOT_DIR},
      {"/bad name", VOL_ERR_INVALID},  {"/", VOL_ERR_INVALID},
      {"/two", VOL_ERR_CHECKSUM},
  };
  Mounted v(f);
  const std::vector<uint8_t> untouched{9};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf = untouched;
    EXPECT_EQ(vol_read_file(&v.vol, c.path, &buf), c.rc) << c.path;
    // The buffer keeps its old content on a checksum error too, although the data has been read by
    // then.
    EXPECT_EQ(buf, untouched) << c.path;
  }
  // fail_read counts from the medium's first read, so the next one is the current total plus 1.
  v.m.fail_read = v.m.reads + 1;
  std::vector<uint8_t> buf = untouched;
  EXPECT_EQ(vol_read_file(&v.vol, "/one", &buf), VOL_ERR_IO);
  EXPECT_EQ(buf, untouched);
  EXPECT_EQ(vol_read_file(&v.vol, "/one", nullptr), VOL_ERR_INVALID);
  EXPECT_EQ(vol_read_file(nullptr, "/one", &buf), VOL_ERR_INVALID);
}

// Good files in slots 1 and 5, a bad one in slot 3: verification stops there.
TEST(Verify, StopsAtTheFirstBadFile) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 1, "good1", ROOT_ID, 5, pattern(300));
  // 257 bytes is one more than a full piece, so this file takes two reads, the second for a single
  // byte.
  f.file(f.a, 3, "bad", ROOT_ID, 7, pattern(257)).checksum ^= 0x100;
  f.file(f.a, 5, "good5", ROOT_ID, 9, pattern(256));
  f.b = f.a;
  Mounted v(f);
  const int reads = v.m.reads;
  EXPECT_EQ(vol_verify(&v.vol, nullptr, nullptr), VOL_ERR_CHECKSUM);
  EXPECT_EQ(v.m.reads - reads, 4);  // 256 + 44 for good1, 256 + 1 for bad, none for good5
  EXPECT_EQ(v.m.bytes_read - (3 * 256 + 512), 300u + 257u);

  // Mending the sum in the mounted copy is enough: verification uses the metadata in memory and
  // does not load it again.
  v.vol.active.entries[3].checksum ^= 0x100;
  const int again = v.m.reads;
  EXPECT_EQ(vol_verify(&v.vol, nullptr, nullptr), VOL_OK);
  EXPECT_EQ(v.m.reads - again, 5);  // 2 + 2 + 1: 256 bytes is one piece
  // good1 takes two reads, so the third is the first piece of bad.
  v.m.fail_read = v.m.reads + 3;
  EXPECT_EQ(vol_verify(&v.vol, nullptr, nullptr), VOL_ERR_IO);
  EXPECT_EQ(vol_verify(nullptr, nullptr, nullptr), VOL_ERR_INVALID);
}

// The report hears of every file summed, in slot order, up to and including
// the bad one, with the name as stored (13 bytes at most, nothing escaped).
struct Heard {
  std::string name;
  uint16_t size;
  int result;
  // Lets EXPECT_EQ compare whole vectors of reports.
  bool operator==(const Heard&) const = default;
};

// GoogleTest calls this when a comparison fails. PrintToString quotes and escapes the name, so
// control bytes stay readable.
void PrintTo(const Heard& h, std::ostream* os) {
  *os << testing::PrintToString(h.name) << " " << h.size << " " << h.result;
}

// Callback for vol_verify. ctx is the pointer given as its third argument, here the vector to
// append to.
void heard_note(void* ctx, const VerifiedFile& file) {
  static_cast<std::vector<Heard>*>(ctx)->push_back({file.name, file.size, file.result});
}

TEST(Verify, ReportsEachFileSummed) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "thirteen.char", ROOT_ID, 5, pattern(10));
  // Directories have no data to sum, so this one must not appear in the report.
  f.dir(f.a, 1, "sub", ROOT_ID);
  // An empty file in sub (id 2) is still reported, with its control byte unescaped.
  f.file(f.a, 2, "e\x01", 2, 6, {});
  f.file(f.a, 3, "bad", ROOT_ID, 7, pattern(257)).checksum ^= 1;
  f.file(f.a, 5, "after", ROOT_ID, 9, pattern(3));
  f.b = f.a;
  Mounted v(f);
  std::vector<Heard> heard;
  EXPECT_EQ(vol_verify(&v.vol, heard_note, &heard), VOL_ERR_CHECKSUM);
  const std::vector<Heard> up_to_bad = {{"thirteen.char", 10, VOL_OK},
                                        {"e\x01", 0, VOL_OK},
                                        {"bad", 257, VOL_ERR_CHECKSUM}};
  EXPECT_EQ(heard, up_to_bad);

  // Mended, every file is heard of; a file that cannot be read is not.
  v.vol.active.entries[3].checksum ^= 1;
  heard.clear();
  const int before = v.m.reads;
  EXPECT_EQ(vol_verify(&v.vol, heard_note, &heard), VOL_OK);
  // A full pass takes 4 reads: one for the 10 bytes, none for the empty file, two for 257 bytes
  // and one for the last 3.
  const int pass = v.m.reads - before;
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[2], (Heard{"bad", 257, VOL_OK}));
  EXPECT_EQ(heard[3], (Heard{"after", 3, VOL_OK}));
  heard.clear();
  v.m.fail_read = v.m.reads + pass;  // the last read of a pass: the data of "after"
  EXPECT_EQ(vol_verify(&v.vol, heard_note, &heard), VOL_ERR_IO);
  EXPECT_EQ(heard.size(), 3u);
}

// Space through tilde pass unchanged, except the backslash, which is escaped so that a stored one
// cannot be mistaken for the start of an escape. Other bytes become \x and two lowercase hex
// digits. The last case stores 14 bytes, and the final 0x10 is dropped.
TEST(PrintableName, EscapesWhatATerminalWouldObey) {
  struct {
    const char* stored;
    const char* shown;
  } const cases[] = {
      {"plain.txt", "plain.txt"},
      {"a b~", "a b~"},
      {"\x1b[2J", "\\x1b[2J"},
      {"back\\slash", "back\\x5cslash"},
      {"\x7f\x80\xff", "\\x7f\\x80\\xff"},
      {"\t\n", "\\x09\\x0a"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0d\x0e\x0f\x10",
       "\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\x0b\\x0c\\x0d\\x0e\\x0f"},  // 13 at most
  };
  for (const auto& c : cases) EXPECT_STREQ(vol_printable_name(c.stored).text, c.shown);
}

}  // namespace
