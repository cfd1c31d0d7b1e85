// The folder's names in-process: entries are reached by their stored names,
// whatever bytes those hold, and only a name the user gives must pass the
// rule for names the folder writes, judged in its stored form.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/mem_mount.h"
#include "volume/lookup.h"
#include "volume/read.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Slots: 0 the directory stored as "a/b" (id 1) holding "old" (slot 1);
// "top" (2), the 13-byte "abcdefghijklm" (3) and "bad name" (5) in the
// root; the directory "d" (slot 4, id 5).
constexpr uint16_t SLASHED = 1;
constexpr uint16_t D = 5;

std::vector<uint8_t> crafted() {
  Fixture f = Fixture::formatted(16);
  f.dir(f.a, 0, "a/b", ROOT_ID);
  f.file(f.a, 1, "old", SLASHED, 5, pattern(100, 1));
  f.file(f.a, 2, "top", ROOT_ID, 6, pattern(50, 2));
  f.file(f.a, 3, "abcdefghijklm", ROOT_ID, 7, pattern(10, 3));
  f.dir(f.a, 4, "d", ROOT_ID);
  f.file(f.a, 5, "bad name", ROOT_ID, 8, pattern(20, 4));
  f.b = f.a;
  f.seal();
  return f.bytes();
}

// The entry name in directory parent of the medium as a fresh mount finds
// it: its type, and a file's bytes.
struct Found {
  uint16_t type;
  std::vector<uint8_t> bytes;
};
std::optional<Found> entry_on(std::vector<uint8_t> medium, uint16_t parent, const char* name) {
  MemMedium m(std::move(medium));
  Backend b = mem_backend(&m);
  Volume vol{};
  if (vol_mount(&vol, &b) != VOL_OK) return std::nullopt;
  const int slot = dir_lookup(vol.active, parent, name);
  if (slot < 0) return std::nullopt;
  Found found{vol.active.entries[slot].type, {}};
  if (found.type == ENTRY_FILE && vol_read_entry(&vol, slot, &found.bytes) != VOL_OK) {
    return std::nullopt;
  }
  return found;
}

// Inside a directory whose stored name holds a slash, which the folder
// shows as a\x2fb, every change works as it does anywhere else.
TEST(MountCoreNames, EveryChangeWorksInsideADirectoryStoredWithASlash) {
  MemMount m(crafted());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  uint64_t fh = 0;
  ASSERT_EQ(mount_create(fs, "/a\\x2fb/new", O_WRONLY | O_CREAT, &fh), 0);
  ASSERT_EQ(mount_write(fs, fh, "hello", 5, 0), 5);
  EXPECT_EQ(mount_release(fs, fh), 0);
  EXPECT_EQ(mount_truncate(fs, "/a\\x2fb/new", 0, 4), 0);
  EXPECT_EQ(mount_write_all(fs, "/a\\x2fb/old", bytes_of("rewritten")), 0);
  EXPECT_EQ(mount_mkdir(fs, "/a\\x2fb/sub"), 0);
  EXPECT_EQ(mount_rename(fs, "/top", "/a\\x2fb/moved", 0), 0);
  EXPECT_EQ(mount_redirect(fs, "/a\\x2fb/gone", "x\n").open, 0);
  EXPECT_EQ(mount_unlink(fs, "/a\\x2fb/gone"), 0);

  const std::vector<uint8_t>& medium = m.medium.bytes;
  const std::optional<Found> made = entry_on(medium, SLASHED, "new");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->bytes, bytes_of("hell"));
  const std::optional<Found> old = entry_on(medium, SLASHED, "old");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->bytes, bytes_of("rewritten"));
  const std::optional<Found> sub = entry_on(medium, SLASHED, "sub");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->type, ENTRY_DIR);
  const std::optional<Found> moved = entry_on(medium, SLASHED, "moved");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->bytes, pattern(50, 2));
  EXPECT_FALSE(entry_on(medium, ROOT_ID, "top").has_value());
  EXPECT_FALSE(entry_on(medium, SLASHED, "gone").has_value());
  EXPECT_EQ(mount_read_all(fs, "/a\\x2fb/moved"), pattern(50, 2));
}

// A rename's target is a name the user gives: one whose stored form breaks
// the rule fails, even where an entry shows under it, and nothing changes.
// An entry moved under its own stored name keeps it, whatever it holds.
TEST(MountCoreNames, ARenameTargetPassesTheRuleUnlessItIsTheMovingEntrysOwnName) {
  MemMount m(crafted());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  const std::vector<uint8_t> before = m.medium.bytes;
  for (const char* target : {"/bad name", "/x\\x2fy", "/\\x2e", "/\\x2e\\x2e", "/d/a\\x2fb"}) {
    EXPECT_EQ(mount_rename(fs, "/top", target, 0), -EINVAL) << target;
  }
  EXPECT_EQ(mount_rename(fs, "/a\\x2fb/old", "/bad name", 0), -EINVAL);
  EXPECT_EQ(m.medium.bytes, before);

  EXPECT_EQ(mount_rename(fs, "/a\\x2fb", "/d/a\\x2fb", 0), 0);
  EXPECT_EQ(mount_rename(fs, "/bad name", "/d/bad name", 0), 0);
  EXPECT_EQ(mount_rename(fs, "/d/bad name", "/d/bad name", 0), 0);
  const std::optional<Found> dir = entry_on(m.medium.bytes, D, "a/b");
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->type, ENTRY_DIR);
  const std::optional<Found> odd = entry_on(m.medium.bytes, D, "bad name");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->bytes, pattern(20, 4));
  EXPECT_EQ(mount_read_all(fs, "/d/a\\x2fb/old"), pattern(100, 1));
}

// A new name over 12 bytes is ENAMETOOLONG at create, mkdir and rename,
// wherever the lookup lets it through (a name shaped like FUSE's hidden
// ones, an entry that shows under it); its length is that of its stored
// form, so a long shown name of few stored bytes is judged by the rule.
TEST(MountCoreNames, ANewNameOverTwelveBytesIsTooLong) {
  MemMount m(crafted());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  const std::vector<uint8_t> before = m.medium.bytes;
  struct Case {
    const char* path;
    int create;  // and mkdir
    int rename;  // of /top to it
  };
  const Case cases[] = {
      {"/thirteen13chr", -ENAMETOOLONG, -ENAMETOOLONG},
      {"/a\\x2fb/thirteen13chr", -ENAMETOOLONG, -ENAMETOOLONG},
      {"/twelve12char\\x2f", -ENAMETOOLONG, -ENAMETOOLONG},  // 13 bytes stored
      {"/.fuse_hidden0123456789abcdef", -ENAMETOOLONG, -ENOENT},  // FUSE hides only open files
      {"/abcdefghijklm", 0, -ENAMETOOLONG},  // on the medium: create opens it
      {"/ab\\x2fcdefghij", -EINVAL, -EINVAL},  // 11 bytes stored, a slash among them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint64_t fh = 0;
    EXPECT_EQ(mount_create(fs, c.path, O_WRONLY | O_CREAT, &fh), c.create);
    if (c.create == 0) {
      EXPECT_EQ(mount_release(fs, fh), 0);
      EXPECT_EQ(mount_mkdir(fs, c.path), -EEXIST);
    } else {
      EXPECT_EQ(mount_mkdir(fs, c.path), c.create);
    }
    EXPECT_EQ(mount_rename(fs, "/top", c.path, 0), c.rename);
  }
  EXPECT_EQ(m.medium.bytes, before);
}

// A set that frees a slot and takes it again: a new file renamed over a
// committed one before its first commit is committed in that file's slot,
// and keeps the number it was created with; a directory made in a slot a
// removal freed gets a number no entry had. No number is given twice.
TEST(MountCoreInodes, ASlotFreedAndTakenAgainGivesTheNewEntryItsOwnNumber) {
  MemMount m(crafted());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  std::set<uint64_t> seen;
  for (const char* p : {"/a\\x2fb", "/a\\x2fb/old", "/top", "/abcdefghijklm", "/d", "/bad name"}) {
    seen.insert(mount_ino(fs, p));
  }
  ASSERT_EQ(seen.size(), 6u);
  const uint64_t top = mount_ino(fs, "/top");

  uint64_t fh = 0;
  ASSERT_EQ(mount_create(fs, "/n", O_WRONLY | O_CREAT, &fh), 0);
  const uint64_t n = mount_ino(fs, "/n");
  EXPECT_EQ(seen.count(n), 0u);
  seen.insert(n);
  ASSERT_EQ(mount_write(fs, fh, "new", 3, 0), 3);
  ASSERT_EQ(mount_rename(fs, "/n", "/top", 0), 0);
  EXPECT_EQ(mount_ino(fs, "/top"), n);
  ASSERT_EQ(mount_release(fs, fh), 0);
  EXPECT_EQ(mount_ino(fs, "/top"), n);
  EXPECT_NE(n, top);
  EXPECT_EQ(mount_read_all(fs, "/top"), bytes_of("new"));

  ASSERT_EQ(mount_unlink(fs, "/abcdefghijklm"), 0);  // slot 3 freed
  ASSERT_EQ(mount_mkdir(fs, "/e"), 0);                // and taken again
  const uint64_t e = mount_ino(fs, "/e");
  EXPECT_EQ(seen.count(e), 0u);
  seen.insert(e);
  ASSERT_EQ(mount_rmdir(fs, "/e"), 0);
  ASSERT_EQ(mount_write_all(fs, "/y", bytes_of("y")), 0);  // slot 3 once more
  EXPECT_EQ(seen.count(mount_ino(fs, "/y")), 0u);
}

}  // namespace
