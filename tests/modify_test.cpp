// Removal and directories, in process: codes, what each commit changes and
// what it leaves alone.
#include <gtest/gtest.h>

#include "tests/support/mounted.h"
#include "volume/modify.h"
#include "volume/path.h"

namespace {

// Root: file f (slot 0), dir d (slot 1, id 2) holding dir e (slot 2, id 3).
Fixture modify_fixture() {
  // The tree is built in copy a and then copied to b, so both copies describe the same files. A
  // directory's id is its slot plus one: d in slot 1 has id 2, which is the parent given to e.
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "f", ROOT_ID, 5, pattern(40));
  f.dir(f.a, 1, "d", ROOT_ID);
  f.dir(f.a, 2, "e", 2);
  f.b = f.a;
  return f;
}

TEST(Modify, RefusalsChangeNothing) {
  struct {
    int (*op)(Volume*, const char*);
    const char* word;
    const char* path;
    int rc;
  } const cases[] = {
      {vol_remove, "rm", "/d", VOL_ERR_IS_DIR},
      {vol_remove, "rm", "/nothing", VOL_ERR_NOT_FOUND},
      {vol_remove, "rm", "/f/x", VOL_ERR_NOT_DIR},
      {vol_remove, "rm", "/", VOL_ERR_INVALID},
      {vol_remove, "rm", nullptr, VOL_ERR_INVALID},
      {vol_mkdir, "mkdir", "f", VOL_ERR_EXISTS},
      {vol_mkdir, "mkdir", "/d/e/", VOL_ERR_EXISTS},
      {vol_mkdir, "mkdir", "/abcdefghijklm", VOL_ERR_INVALID},
      {vol_mkdir, "mkdir", "/f/x", VOL_ERR_NOT_DIR},
      {vol_mkdir, "mkdir", "/nodir/x", VOL_ERR_NOT_FOUND},
      {vol_rmdir, "rmdir", "/", VOL_ERR_INVALID},
      {vol_rmdir, "rmdir", "", VOL_ERR_INVALID},
      {vol_rmdir, "rmdir", "//", VOL_ERR_INVALID},
      {vol_rmdir, "rmdir", nullptr, VOL_ERR_INVALID},
      {vol_rmdir, "rmdir", "f", VOL_ERR_NOT_DIR},
      {vol_rmdir, "rmdir", "/d", VOL_ERR_NOT_EMPTY},
      {vol_rmdir, "rmdir", "/d/x", VOL_ERR_NOT_FOUND},
  };
  // All cases share one mount, so the checks after the loop cover every refusal at once: a single
  // write or commit by any of them would show in the counters.
  Mounted v(modify_fixture());
  for (const auto& c : cases) {
    // Streaming a null char pointer is undefined, hence the substitute text for the null paths.
    EXPECT_EQ(c.op(&v.vol, c.path), c.rc) << c.word << " " << (c.path ? c.path : "(null)");
  }
  EXPECT_EQ(v.m.writes, 0);
  EXPECT_EQ(v.vol.active.generation, 0);
  EXPECT_EQ(vol_remove(nullptr, "f"), VOL_ERR_INVALID);
  EXPECT_EQ(vol_mkdir(nullptr, "x"), VOL_ERR_INVALID);
  EXPECT_EQ(vol_rmdir(nullptr, "d"), VOL_ERR_INVALID);
}

// A removal frees only the type; every other byte of the slot stays.
TEST(Modify, RemovalKeepsTheRestOfTheSlot) {
  Mounted v(modify_fixture());
  // A copy, not a reference: the removal and the remount both change the entries it is compared
  // with.
  const DirEntry was = v.vol.active.entries[0];
  ASSERT_EQ(vol_remove(&v.vol, "/f"), VOL_OK);
  // Remounting makes the checks below look at what reached the medium, not at what the call left
  // in memory.
  ASSERT_EQ(v.remount(), VOL_OK);
  const DirEntry& e = v.vol.active.entries[0];
  EXPECT_EQ(e.type, ENTRY_FREE);
  EXPECT_EQ(e.name, was.name);
  EXPECT_EQ(e.start, was.start);
  EXPECT_EQ(e.size, was.size);
  EXPECT_EQ(e.checksum, was.checksum);
  EXPECT_EQ(e.parent, was.parent);
  EXPECT_EQ(v.vol.active.generation, 1);
}

TEST(Modify, MkdirTakesTheLowestFreeSlotCleared) {
  Fixture f = modify_fixture();
  // Slots 0 to 2 are taken, so slot 3 is the lowest free one. It is filled with leftovers in every
  // field but the type, and any that mkdir failed to clear would show below.
  DirEntry& stale = f.a.entries[3];
  stale.name.fill(0x61);
  stale.start = 77;
  stale.size = 1234;
  stale.checksum = 0x4242;
  stale.parent = 9;
  stale.reserved.fill(0xEE);
  // The fixture had already copied a to b, so the copy is repeated to give both the stale slot.
  f.b = f.a;
  Mounted v(f);
  ASSERT_EQ(vol_mkdir(&v.vol, "/d/e/new"), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  const DirEntry& e = v.vol.active.entries[3];
  // The remaining bytes are zero, so this also checks that the old 0x61 fill is gone after the
  // three letters.
  const std::array<uint8_t, NAME_BYTES> name{'n', 'e', 'w'};
  EXPECT_EQ(e.name, name);
  EXPECT_EQ(e.type, ENTRY_DIR);
  // The parent is e, in slot 2, so its id is 3; the new directory in slot 3 gets id 4, as the
  // lookup below confirms.
  EXPECT_EQ(e.parent, 3);
  EXPECT_EQ(e.start, 0);
  EXPECT_EQ(e.size, 0);
  EXPECT_EQ(e.checksum, 0);
  EXPECT_EQ(e.reserved, (std::array<uint8_t, 4>{}));
  uint16_t id = 0;
  EXPECT_EQ(path_resolve_dir(&v.vol, "/d/e/new", &id), VOL_OK);
  EXPECT_EQ(id, 4);
}

TEST(Modify, MkdirThenRmdirInTwoRuns) {
  Mounted v(modify_fixture());
  ASSERT_EQ(vol_mkdir(&v.vol, "/tmp"), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  ASSERT_EQ(vol_rmdir(&v.vol, "/tmp"), VOL_OK);
  ASSERT_EQ(v.remount(), VOL_OK);
  EXPECT_EQ(v.vol.active.generation, 2);
  const DirEntry& e = v.vol.active.entries[3];
  EXPECT_EQ(e.type, ENTRY_FREE);
  // The name outlives the removal, so a lookup has to skip free slots and not go by the name
  // alone.
  EXPECT_EQ(e.name[0], 't');
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "tmp"), -1);
}

// Nothing is remounted here, so each call has to see the previous commit in the mounted volume
// itself.
TEST(Modify, RmdirOnceTheSubdirectoryIsGone) {
  Mounted v(modify_fixture());
  EXPECT_EQ(vol_rmdir(&v.vol, "/d"), VOL_ERR_NOT_EMPTY);
  ASSERT_EQ(vol_rmdir(&v.vol, "/d/e"), VOL_OK);
  EXPECT_EQ(vol_rmdir(&v.vol, "/d"), VOL_OK);
  EXPECT_EQ(vol_mkdir(&v.vol, "/d"), VOL_OK);  // a removed name can be made again at once
  // With d and e gone, slots 1 and 2 are free and the new d takes the lower one.
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "d"), 1);
  // Three commits succeeded; the refused first rmdir does not count.
  EXPECT_EQ(v.vol.active.generation, 3);
}

TEST(Modify, CommitFailureIsAnIoError) {
  Mounted v(modify_fixture());
  // The first sync fails. The mounted volume must then keep its old directory and active block,
  // with no trace of the new name.
  v.m.fail_sync = 1;
  EXPECT_EQ(vol_mkdir(&v.vol, "x"), VOL_ERR_IO);
  EXPECT_EQ(dir_lookup(v.vol.active, ROOT_ID, "x"), -1);
  EXPECT_EQ(v.vol.active_block, 1);
}

}  // namespace
