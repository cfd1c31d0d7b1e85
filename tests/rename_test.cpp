// Renaming entries, and the slot-level reads and removals, in process: what
// one rename commit changes, what it leaves, and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/mounted.h"
#include "tests/support/vol_state.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/read.h"
#include "volume/write.h"

namespace {

// Root: file f (slot 0), dir d (slot 1, id 2), dir empty (slot 4, id 5);
// in d: dir e (slot 2, id 3), file g (slot 3); in e: file h (slot 5).
Fixture rename_fixture() {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "f", ROOT_ID, 5, pattern(300));
  f.dir(f.a, 1, "d", ROOT_ID);
  f.dir(f.a, 2, "e", 2);
  f.file(f.a, 3, "g", 2, 7, pattern(40, 3)).reserved = {0xAB, 0xCD, 0xEF, 0x01};
  f.dir(f.a, 4, "empty", ROOT_ID);
  f.file(f.a, 5, "h", 3, 8, pattern(10, 5));
  f.b = f.a;
  return f;
}

// The bytes of the file at path, or {0xDE, 0xAD} when it cannot be read.
std::vector<uint8_t> bytes_at(const Volume& vol, const char* path) {
  std::vector<uint8_t> data;
  if (vol_read_file(&vol, path, &data) != VOL_OK) return {0xDE, 0xAD};
  return data;
}

// A rename touches no data block: every write lands in a metadata copy.
bool only_metadata_written(const MemMedium& m) {
  return !m.write_log.empty() &&
         std::all_of(m.write_log.begin(), m.write_log.end(), [](const MemWrite& w) {
           return w.offset >= META_A_OFFSET && w.offset + w.len <= META_B_OFFSET + META_BYTES;
         });
}

std::vector<std::string> paths_of(const VolState& s) {
  std::vector<std::string> out;
  for (const VisibleEntry& e : s.tree) out.push_back(e.path);
  return out;
}

TEST(Rename, RefusalsChangeNothing) {
  struct {
    const char* from;
    const char* to;
    unsigned flags;
    int rc;
  } const cases[] = {
      {"/nothing", "/x", 0, VOL_ERR_NOT_FOUND},
      {"/f", "/nodir/x", 0, VOL_ERR_NOT_FOUND},
      {"/f", "/f/x", 0, VOL_ERR_NOT_DIR},
      {"/f", "/abcdefghijklm", 0, VOL_ERR_INVALID},
      {"/f", "/a b", 0, VOL_ERR_INVALID},
      {"/f", "/", 0, VOL_ERR_INVALID},
      {"/", "/x", 0, VOL_ERR_INVALID},
      {nullptr, "/x", 0, VOL_ERR_INVALID},
      {"/f", nullptr, 0, VOL_ERR_INVALID},
      {"/f", "/x", 2, VOL_ERR_INVALID},                     // an unknown flag
      {"/f", "/d/g", VOL_RENAME_NOREPLACE, VOL_ERR_EXISTS},  // the target exists
      {"/f", "/d/e", 0, VOL_ERR_IS_DIR},                     // a file over a directory
      {"/d", "/f", 0, VOL_ERR_NOT_DIR},                      // a directory over a file
      {"/empty", "/d", 0, VOL_ERR_NOT_EMPTY},                // over a directory that holds entries
      {"/d", "/d/x", 0, VOL_ERR_INVALID},                    // into its own subtree
      {"/d", "/d/e/x", 0, VOL_ERR_INVALID},
  };
  Mounted v(rename_fixture());
  for (const auto& c : cases) {
    EXPECT_EQ(vol_rename(&v.vol, c.from, c.to, c.flags), c.rc)
        << (c.from ? c.from : "(null)") << " -> " << (c.to ? c.to : "(null)");
  }
  EXPECT_EQ(vol_rename(nullptr, "/f", "/x", 0), VOL_ERR_INVALID);
  EXPECT_EQ(v.m.writes, 0);
  EXPECT_EQ(v.vol.active.generation, 0);
}

// A rename to the name the entry already has is no change: nothing is written.
TEST(Rename, ToItsOwnNameWritesNothing) {
  Mounted v(rename_fixture());
  EXPECT_EQ(vol_rename(&v.vol, "/d/g", "d//g/", 0), VOL_OK);
  EXPECT_EQ(vol_rename(&v.vol, "/d/g", "/d/g", VOL_RENAME_NOREPLACE), VOL_OK);
  EXPECT_EQ(v.m.writes, 0);
}

// One commit; the slot keeps everything but its name and parent, stale and
// reserved bytes included, so the data is not touched.
TEST(Rename, MovesAFileInOneCommitKeepingItsSlot) {
  Mounted v(rename_fixture());
  const DirEntry was = v.vol.active.entries[3];
  const VolState before = vol_state_of(&v.b);
  ASSERT_EQ(vol_rename(&v.vol, "/d/g", "/d/e/moved.bin", 0), VOL_OK);
  EXPECT_TRUE(only_metadata_written(v.m));
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active.generation, 1);
  const DirEntry& e = v.vol.active.entries[3];
  const std::array<uint8_t, NAME_BYTES> name{'m', 'o', 'v', 'e', 'd', '.', 'b', 'i', 'n'};
  EXPECT_EQ(e.name, name);
  EXPECT_EQ(e.parent, 3);
  EXPECT_EQ(e.type, was.type);
  EXPECT_EQ(e.start, was.start);
  EXPECT_EQ(e.size, was.size);
  EXPECT_EQ(e.checksum, was.checksum);
  EXPECT_EQ(e.reserved, was.reserved);
  EXPECT_EQ(bytes_at(v.vol, "/d/e/moved.bin"), pattern(40, 3));
  EXPECT_EQ(vol_state_of(&v.b).tree.size(), before.tree.size());
}

// Replacing frees the target's slot in the same commit; the replaced data
// stays protected by the standby copy until the next commit.
TEST(Rename, ReplacesAFileAtomically) {
  Mounted v(rename_fixture());
  ASSERT_EQ(vol_rename(&v.vol, "/f", "/d/g", 0), VOL_OK);
  EXPECT_TRUE(only_metadata_written(v.m));
  EXPECT_EQ(v.vol.active.generation, 1);  // one commit
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active.entries[3].type, ENTRY_FREE);
  EXPECT_EQ(dir_lookup(v.vol.active, 2, "g"), 0);
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "f"), -1);
  EXPECT_EQ(bytes_at(v.vol, "/d/g"), pattern(300));
  // Block 7 held the replaced g: the standby copy still lists it.
  EXPECT_EQ(vol_free_blocks(&v.vol), 59u - 2 - 1 - 1);
}

// A directory keeps its id, so everything below it follows, at any depth.
TEST(Rename, MovesADirectoryWithItsSubtree) {
  Mounted v(rename_fixture());
  ASSERT_EQ(vol_rename(&v.vol, "/d", "/empty/dd", 0), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(paths_of(vol_state_of(&v.b)),
            (std::vector<std::string>{"/f", "/empty", "/empty/dd", "/empty/dd/e", "/empty/dd/e/h",
                                      "/empty/dd/g"}));
  EXPECT_EQ(bytes_at(v.vol, "/empty/dd/e/h"), pattern(10, 5));
  // Up and out of its parent again, over an empty directory it replaces.
  ASSERT_EQ(vol_mkdir(&v.vol, "/top"), VOL_OK);
  ASSERT_EQ(vol_rename(&v.vol, "/empty/dd/e", "/top", 0), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "top"), 2);  // e's slot, e's id
  EXPECT_EQ(bytes_at(v.vol, "/top/h"), pattern(10, 5));
}

TEST(Rename, CommitFailureChangesNothing) {
  Mounted v(rename_fixture());
  v.m.fail_sync = 1;
  EXPECT_EQ(vol_rename(&v.vol, "/f", "/x", 0), VOL_ERR_IO);
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "f"), 0);
  EXPECT_EQ(v.vol.active_block, 1);
}

// Entries whose stored names no path can name are still read and removed
// through their slot.
TEST(SlotOps, ReadAndRemoveWhateverTheStoredName) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, std::string("\x01z", 2), ROOT_ID, 5, pattern(20));
  f.dir(f.a, 1, "a/b", ROOT_ID);
  f.file(f.a, 2, "..", 2, 6, pattern(600, 9));
  f.a.entries[2].checksum ^= 1;
  f.b = f.a;
  Mounted v(f);
  std::vector<uint8_t> data{1, 2, 3};
  EXPECT_EQ(vol_read_entry(&v.vol, 0, &data), VOL_OK);
  EXPECT_EQ(data, pattern(20));
  EXPECT_EQ(vol_read_entry(&v.vol, 2, &data), VOL_ERR_CHECKSUM);
  EXPECT_EQ(data, pattern(20));  // left alone on failure
  EXPECT_EQ(vol_read_entry(&v.vol, 1, &data), VOL_ERR_IS_DIR);
  EXPECT_EQ(vol_read_entry(&v.vol, 3, &data), VOL_ERR_NOT_FOUND);
  EXPECT_EQ(vol_read_entry(&v.vol, 16, &data), VOL_ERR_INVALID);
  EXPECT_EQ(v.m.reads, 1 + 2);  // the mount's one, then one per file read

  EXPECT_EQ(vol_remove_entry(&v.vol, 1), VOL_ERR_NOT_EMPTY);
  EXPECT_EQ(vol_remove_entry(&v.vol, 3), VOL_ERR_NOT_FOUND);
  EXPECT_EQ(vol_remove_entry(&v.vol, -1), VOL_ERR_INVALID);
  EXPECT_EQ(v.m.writes, 0);
  EXPECT_EQ(vol_remove_entry(&v.vol, 2), VOL_OK);
  EXPECT_EQ(vol_remove_entry(&v.vol, 1), VOL_OK);
  EXPECT_EQ(vol_remove_entry(&v.vol, 0), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active.generation, 3);
  for (const DirEntry& e : v.vol.active.entries) EXPECT_EQ(e.type, ENTRY_FREE);
}

// A rename by slot takes the entry whatever its stored name, to a path
// within the rules, in one commit; the path form cannot name such an entry.
TEST(SlotOps, RenameWhateverTheStoredName) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "..", ROOT_ID, 5, pattern(20));
  f.dir(f.a, 1, "a/b", ROOT_ID);
  f.b = f.a;
  Mounted v(f);
  EXPECT_NE(vol_rename(&v.vol, "/a/b", "/ab", 0), VOL_OK);
  EXPECT_EQ(vol_rename_entry(&v.vol, 0, "/nosuch/x", 0), VOL_ERR_NOT_FOUND);
  EXPECT_EQ(vol_rename_entry(&v.vol, 2, "/x", 0), VOL_ERR_NOT_FOUND);
  EXPECT_EQ(vol_rename_entry(&v.vol, 16, "/x", 0), VOL_ERR_INVALID);
  EXPECT_EQ(v.m.writes, 0);
  ASSERT_EQ(vol_rename_entry(&v.vol, 1, "/ab", 0), VOL_OK);
  ASSERT_EQ(vol_rename_entry(&v.vol, 0, "/ab/dots", 0), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active.generation, 2);
  EXPECT_EQ(dir_lookup(v.vol.active, 2, "dots"), 0);
  EXPECT_EQ(bytes_at(v.vol, "/ab/dots"), pattern(20));
}

// Free blocks, worked out by hand: a 16 KiB volume has 59 data blocks.
TEST(SlotOps, FreeBlocksSpareBothCopies) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "x", ROOT_ID, 5, pattern(512));   // blocks 5-6
  f.file(f.a, 1, "y", ROOT_ID, 9, {});             // block 9
  f.b = f.a;
  f.file(f.b, 1, "y", ROOT_ID, 20, pattern(513));  // blocks 20-22 in the other copy
  f.b.generation = 1;
  {
    Mounted v(f);
    EXPECT_EQ(vol_free_blocks(&v.vol), 59u - 2 - 1 - 3);
  }
  f.b.magic[0] = 'X';  // only copy A is valid: its files alone count
  Mounted v(f);
  EXPECT_EQ(vol_free_blocks(&v.vol), 59u - 2 - 1);
}

}  // namespace
