// quivet-sync push, in-process over the memory medium: the tree lands in
// one commit, unchanged files are not written again, files go largest first
// by first fit, every refusal writes nothing, the medium is read again
// before the first write and before the commit, and a failed commit is
// reported as what the cartridge then holds.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "sync/sync.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"
#include "tests/support/sync_tree.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

struct PushArgs {
  const char* cart = nullptr;
  bool del = false;
  bool dry_run = false;
  SyncVerbosity verbosity = SYNC_NORMAL;
  const SyncHooks* hooks = nullptr;
};

Captured push_on(Backend* b, const std::string& local, const PushArgs& a = {}) {
  SyncOptions o;
  o.word = SYNC_PUSH;
  o.local = local.c_str();
  o.cart = a.cart;
  o.del = a.del;
  o.dry_run = a.dry_run;
  o.verbosity = a.verbosity;
  return capture_run([&] { return sync_push(b, o, a.hooks); });
}

Captured push_on(MemMedium* m, const std::string& local, const PushArgs& a = {}) {
  Backend b = mem_backend(m);
  return push_on(&b, local, a);
}

uint16_t generation_of(const std::vector<uint8_t>& medium) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  Volume vol;
  return vol_mount(&vol, &b) == VOL_OK ? vol.active.generation : 0;
}

// The data blocks of the tree on the medium: the start block of each file.
std::map<std::string, uint16_t> starts_of(const std::vector<uint8_t>& medium) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  Volume vol;
  std::map<std::string, uint16_t> out;
  if (vol_mount(&vol, &b) != VOL_OK) return out;
  for (const DirEntry& e : vol.active.entries) {
    if (e.type == ENTRY_FILE) out[reinterpret_cast<const char*>(e.name.data())] = e.start;
  }
  return out;
}

// ----- The tree lands whole, in one commit -----

TEST(SyncPush, TreeLandsInOneCommitAtTheRootOrBelowMadeDirectories) {
  for (const char* cart : {static_cast<const char*>(nullptr), "/bk/sub/"}) {
    SCOPED_TRACE(cart == nullptr ? "root" : cart);
    TempDir dir;
    const Tree local = tree_sample();
    write_local(dir.path(), local);
    const std::vector<uint8_t> before = Fixture::formatted(16).bytes();
    MemMedium m(before);
    const Captured c = push_on(&m, dir.path() + "/", {cart});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    const unsigned made = cart == nullptr ? 3 : 5;
    EXPECT_EQ(c.out, "push: 4 added, 0 rewritten, 0 removed, " + std::to_string(made) + " made\n");
    bool ok = false;
    const Tree got = cart_tree(m.bytes, cart == nullptr ? "/" : "/bk/sub", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, local) << tree_describe(got);
    EXPECT_EQ(generation_of(m.bytes), generation_of(before) + 1) << "not one commit";
  }
}

// ----- Files that have not changed are not written again -----

// The stored file against a local one: the bytes the run reads besides the
// volume's head (mount and the two checks), and whether it writes.
TEST(SyncPush, FileIsReadOnlyWhenSizeAndChecksumMatchAndRewrittenWhenItDiffers) {
  const std::vector<uint8_t> stored = tree_bytes(600, 3);
  std::vector<uint8_t> swapped = stored;  // same size and byte sum, other bytes
  std::swap(swapped[0], swapped[1]);
  ASSERT_NE(swapped, stored);
  std::vector<uint8_t> other_sum = stored;
  other_sum[10] = static_cast<uint8_t>(other_sum[10] + 1);
  const struct {
    const char* label;
    std::vector<uint8_t> local;
    bool corrupt_stored;  // the stored bytes fail their own checksum
    bool rewritten;
    size_t file_read;  // bytes of the stored file read to compare
  } cases[] = {
      {"same bytes", stored, false, false, 600},
      {"other size", tree_bytes(601, 3), false, true, 0},
      {"same size, other checksum", other_sum, false, true, 0},
      {"same size and checksum, other bytes", swapped, false, true, 600},
      {"same bytes, stored file fails its checksum", stored, true, true, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> medium = medium_with({{"f", tree_file(stored)}});
    const uint16_t start = starts_of(medium)["f"];
    if (c.corrupt_stored) medium[start * 256 + 5] ^= 0x40;
    TempDir dir;
    write_local(dir.path(), {{"f", tree_file(c.local)}});
    MemMedium m(medium);
    const Captured r = push_on(&m, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cart_tree(m.bytes), (Tree{{"f", tree_file(c.local)}}));
    if (!c.rewritten) {
      EXPECT_EQ(m.writes, 0);
      EXPECT_EQ(m.bytes_read, 1280u + c.file_read) << "a mount and the compare";
      EXPECT_EQ(r.out, "");
      continue;
    }
    EXPECT_EQ(r.out, "push: 0 added, 1 rewritten, 0 removed, 0 made\n");
    // Mount, compare, the head read before the first write and before the
    // commit, the new extent read back, the commit's three read-backs.
    const size_t extent = (c.local.size() + 255) / 256 * 256;
    EXPECT_EQ(m.bytes_read, 1280u + c.file_read + 2 * 1280u + extent + 1 + 512 + 1);
    EXPECT_EQ(generation_of(m.bytes), generation_of(medium) + 1);
  }
}

// ----- Placement: largest first, each by first fit -----

TEST(SyncPush, NewFilesGoLargestFirstEachIntoTheFirstRunThatHoldsIt) {
  // Blocks 5 and 9 are used (by the same files in both copies): 6-8 is a
  // hole of three blocks, 10 on is free.
  Fixture f = Fixture::formatted(16);
  for (MetaBlock* copy : {&f.a, &f.b}) {
    f.file(*copy, 0, "k1", ROOT_ID, 5, pattern(100));
    f.file(*copy, 1, "k2", ROOT_ID, 9, pattern(100));
  }
  f.seal();
  TempDir dir;
  write_local(dir.path(), {{"k1", tree_file(pattern(100))},
                           {"k2", tree_file(pattern(100))},
                           {"one", tree_file(tree_bytes(200, 1))},     // 1 block
                           {"three", tree_file(tree_bytes(700, 2))},   // 3 blocks
                           {"two", tree_file(tree_bytes(500, 3))}});   // 2 blocks
  MemMedium m(f.bytes());
  const Captured r = push_on(&m, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // three takes the hole 6-8; two the first run after 9; one after that.
  // In name order one would have taken block 6, and three could not have
  // gone into the hole.
  const std::map<std::string, uint16_t> want = {
      {"k1", 5}, {"k2", 9}, {"three", 6}, {"two", 10}, {"one", 12}};
  EXPECT_EQ(starts_of(m.bytes), want);
}

// A file the standby copy's blocks are needed for: that copy is cleared
// first, and the change is still one commit, over the cleared location; one
// that fits beside them is not cleared; one that fits nowhere is refused.
TEST(SyncPush, StandbyCopyIsClearedOnlyWhenItsBlocksAreNeeded) {
  // 8 KiB: 27 data blocks. The removed file's 20 blocks are still the
  // standby copy's.
  MemMedium prep(Fixture::formatted(8).bytes());
  Backend pb = mem_backend(&prep);
  Volume vol;
  ASSERT_EQ(vol_mount(&vol, &pb), VOL_OK);
  const std::vector<uint8_t> big = tree_bytes(20 * 256, 4);
  ASSERT_EQ(vol_put(&vol, "/old", big.data(), big.size()), VOL_OK);
  ASSERT_EQ(vol_remove(&vol, "/old"), VOL_OK);
  const std::vector<uint8_t> medium = prep.bytes;
  // The writes: the standby location's first byte cleared (when needed),
  // the data, then the commit's three (two over a cleared location).
  const struct {
    const char* label;
    size_t size;
    int status;
    int commits;
    int writes;
    const char* err;
  } cases[] = {
      {"fits beside the standby copy's blocks", 7 * 256, 0, 1, 4, ""},
      {"needs the standby copy's blocks", 20 * 256, 0, 1, 1 + 1 + 2, ""},
      {"fits nowhere", 28 * 256, 1, 0, 0,
       "quivet-sync: the change does not fit in one commit: it needs 7168 bytes (28 blocks) "
       "and 27 blocks are free\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_local(dir.path(), {{"new", tree_file(tree_bytes(c.size, 5))}});
    MemMedium m(medium);
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(generation_of(m.bytes), generation_of(medium) + c.commits);
    EXPECT_EQ(m.writes, c.writes);
    if (c.status == 0) {
      EXPECT_EQ(cart_tree(m.bytes), (Tree{{"new", tree_file(tree_bytes(c.size, 5))}}));
    }
  }
}

// ----- Refusals: nothing is written -----

struct Refusal {
  const char* label;
  Tree cart;                 // the volume before (16 KiB)
  Tree local;                // LOCAL_DIR's files and directories
  std::function<void(const std::string& dir)> extra;  // more made in LOCAL_DIR
  PushArgs args;
  std::vector<std::string> lines;  // the error lines, "L" standing for LOCAL_DIR
  std::vector<uint8_t> medium = {};  // in place of cart's when given
};

// 16 KiB, one-block files at blocks 5, 20, 35 and 50 in both copies: 55
// blocks free, in runs of 14 at most.
std::vector<uint8_t> holes_medium() {
  Fixture f = Fixture::formatted(16);
  for (MetaBlock* copy : {&f.a, &f.b}) {
    int slot = 0;
    for (const uint16_t start : {5, 20, 35, 50}) {
      f.file(*copy, slot, "h" + std::to_string(slot), ROOT_ID, start, pattern(10));
      ++slot;
    }
  }
  f.seal();
  return f.bytes();
}

std::vector<Refusal> refusals() {
  Tree seventeen;
  for (int i = 0; i < 17; ++i) seventeen["f" + std::to_string(i)] = tree_file("x");
  Tree ten;
  for (int i = 0; i < 10; ++i) ten["c" + std::to_string(i)] = tree_file("y");
  Tree five;
  for (int i = 0; i < 5; ++i) five["n" + std::to_string(i)] = tree_file("z");
  const char* name_rule = ": FTV2 cannot hold this name (1 to 12 letters, digits, \"-\", \".\" and \"_\")";
  return {
      {"names outside the rule, every one",
       {},
       {{"a b", tree_file("1")},
        {"bad dir*", tree_dir()},
        {"bad dir*/thirteen-bytes", tree_file("2")},
        {"ok", tree_file("3")},
        {"\xc3\xa9t\xc3\xa9", tree_file("4")}},
       nullptr,
       {},
       {std::string("L/a b") + name_rule, std::string("L/bad dir*") + name_rule,
        std::string("L/bad dir*/thirteen-bytes") + name_rule,
        std::string("L/\\xc3\\xa9t\\xc3\\xa9") + name_rule}},
      {"more than 16 entries", {}, seventeen, nullptr, {},
       {"the change needs 17 entries; a volume holds at most 16"}},
      {"entries outside CART_DIR and the directories on the way count", ten, five, nullptr,
       {"/x/y"}, {"the change needs 17 entries; a volume holds at most 16"}},
      {"a file over 64256 bytes", {}, {{"big", tree_file(tree_bytes(64257, 1))}}, nullptr, {},
       {"L/big: over 64256 bytes, more than a file may hold"}},
      {"a symbolic link, a FIFO and a socket",
       {},
       {{"ok", tree_file("1")}},
       [](const std::string& d) {
         ASSERT_EQ(symlink("ok", (d + "/link").c_str()), 0);
         ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
         const int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         const std::string p = d + "/sock";
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::strcpy(a.sun_path, p.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       {},
       {"L/fifo: is a FIFO; FTV2 holds only files and directories",
        "L/link: is a symbolic link; FTV2 holds only files and directories",
        "L/sock: is a socket; FTV2 holds only files and directories"}},
      {"a file where a directory goes", {{"d", tree_file("f")}}, {{"d", tree_dir()}}, nullptr,
       {}, {"/d: a file is in the way of a directory (--delete replaces it)"}},
      {"a directory where a file goes", {{"d", tree_dir()}}, {{"d", tree_file("f")}}, nullptr,
       {}, {"/d: a directory is in the way of a file (--delete replaces it)"}},
      {"a file on the way to CART_DIR", {{"x", tree_file("f")}}, {{"a", tree_file("1")}},
       nullptr, {"/x/y"}, {"/x: a file is in the way of a directory (--delete replaces it)"}},
      {"more than fits", {}, {{"a", tree_file(tree_bytes(40000, 1))},
                              {"b", tree_file(tree_bytes(20000, 2))}},
       nullptr, {},
       {"the change does not fit in one commit: it needs 60416 bytes (236 blocks) and 59 blocks "
        "are free"}},
      {"room, but not in one run", {}, {{"big", tree_file(tree_bytes(20 * 256, 3))}}, nullptr, {},
       {"the change does not fit in one commit: it needs 5120 bytes (20 blocks) and 55 blocks are "
        "free, but its largest file takes 20 blocks and the longest free run is 14"},
       holes_medium()},
  };
}

TEST(SyncPush, EveryRefusalNamesEachCauseAndWritesNothing) {
  for (Refusal c : refusals()) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_local(dir.path(), c.local);
    if (c.extra) c.extra(dir.path());
    std::vector<uint8_t> before = c.medium.empty() ? medium_with(c.cart) : c.medium;
    ASSERT_FALSE(before.empty());
    MemMedium m(before);
    const Captured r = push_on(&m, dir.path(), c.args);
    EXPECT_EQ(r.status, 1);
    std::string want;
    for (std::string line : c.lines) {
      if (line.compare(0, 2, "L/") == 0) line = dir.path() + line.substr(1);
      want += "quivet-sync: " + line + "\n";
    }
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(m.writes, 0);
    EXPECT_EQ(m.bytes, before);
  }
}

TEST(SyncPush, MediumThatIsNoVolumeIsRefused) {
  TempDir dir;
  write_local(dir.path(), {{"a", tree_file("1")}});
  MemMedium m(16384);
  const Captured r = push_on(&m, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet-sync: not an FTV2 volume\n");
  EXPECT_EQ(m.writes, 0);
}

// ----- Names: one outside the rule where the cartridge stores it -----

TEST(SyncPush, NameOutsideTheRuleGoesWhereTheSameStoredNameIsAlready) {
  Fixture f = Fixture::formatted(16);
  for (MetaBlock* copy : {&f.a, &f.b}) {
    f.dir(*copy, 0, "odd dir", ROOT_ID);
    f.file(*copy, 1, "Odd #1", 1, 5, pattern(20));
  }
  f.seal();
  const std::vector<uint8_t> before = f.bytes();
  {
    TempDir dir;
    write_local(dir.path(), {{"odd dir", tree_dir()}, {"odd dir/Odd #1", tree_file("new bytes")}});
    MemMedium m(before);
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cart_tree(m.bytes),
              (Tree{{"odd dir", tree_dir()}, {"odd dir/Odd #1", tree_file("new bytes")}}));
  }
  {
    // The same name in another place is outside the rule there.
    TempDir dir;
    write_local(dir.path(), {{"odd dir", tree_dir()}, {"Odd #1", tree_file("x")}});
    MemMedium m(before);
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quivet-sync: " + dir.path() +
                         "/Odd #1: FTV2 cannot hold this name (1 to 12 letters, digits, \"-\", "
                         "\".\" and \"_\")\n");
    EXPECT_EQ(m.writes, 0);
  }
}

// ----- --delete -----

TEST(SyncPush, DeleteRemovesWhatLocalLacksWholeSubtreesAndReplacesKinds) {
  const Tree cart = {{"keep", tree_file("k")},
                     {"gone", tree_dir()},
                     {"gone/sub", tree_dir()},
                     {"gone/sub/f", tree_file("f")},
                     {"was-file", tree_file("w")},
                     {"was-dir", tree_dir()},
                     {"was-dir/in", tree_file("i")}};
  const Tree local = {{"keep", tree_file("k")},
                      {"was-file", tree_dir()},
                      {"was-file/n", tree_file("n")},
                      {"was-dir", tree_file("now a file")}};
  const std::vector<uint8_t> before = medium_with(cart);
  TempDir dir;
  write_local(dir.path(), local);
  {
    MemMedium m(before);
    const Captured r = push_on(&m, dir.path(), {nullptr, true, false, SYNC_VERBOSE});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cart_tree(m.bytes), local);
    EXPECT_EQ(generation_of(m.bytes), generation_of(before) + 1);
    EXPECT_EQ(r.out,
              "removed   /was-dir/in\n"
              "removed   /was-dir/\n"
              "removed   /was-file\n"
              "removed   /gone/sub/f\n"
              "removed   /gone/sub/\n"
              "removed   /gone/\n"
              "made      /was-file/\n"
              "added     /was-dir\n"
              "added     /was-file/n\n"
              "push: 2 added, 0 rewritten, 6 removed, 1 made\n");
  }
  {
    // Without it, nothing is removed: the kinds in the way refuse the push.
    MemMedium m(before);
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(m.writes, 0);
  }
}

// Slots freed by --delete are taken again in the same commit.
TEST(SyncPush, SlotsFreedByDeleteAreReusedInTheSameCommit) {
  Tree cart;
  for (int i = 0; i < 16; ++i) cart["old" + std::to_string(i)] = tree_file("o");
  Tree local;
  for (int i = 0; i < 16; ++i) local["new" + std::to_string(i)] = tree_file("n");
  const std::vector<uint8_t> before = medium_with(cart);
  TempDir dir;
  write_local(dir.path(), local);
  MemMedium m(before);
  const Captured r = push_on(&m, dir.path(), {nullptr, true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cart_tree(m.bytes), local);
  EXPECT_EQ(generation_of(m.bytes), generation_of(before) + 1);
}

// ----- The medium is read again before the first write and the commit -----

struct SwapTo {
  MemMedium* m;
  std::vector<uint8_t> other;
};

TEST(SyncPush, CartridgeSwappedAfterThePlanGetsNothingWritten) {
  // Files to write, and a change of the metadata alone, whose first write
  // is the commit.
  for (const Tree& local : {tree_sample(), Tree{{"d", tree_dir()}}}) {
    TempDir dir;
    write_local(dir.path(), local);
    MemMedium m(Fixture::formatted(16).bytes());
    SwapTo swap{&m, medium_with({{"theirs", tree_file("t")}})};
    SyncHooks hooks;
    hooks.ctx = &swap;
    hooks.after_plan = [](void* ctx) {
      auto* s = static_cast<SwapTo*>(ctx);
      s->m->bytes = s->other;
    };
    const Captured r = push_on(&m, dir.path(), {nullptr, false, false, SYNC_NORMAL, &hooks});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quivet-sync: the medium changed\n");
    EXPECT_EQ(m.writes, 0);
    EXPECT_EQ(m.bytes, swap.other);
  }
}

// A medium that another writer changes while the data goes down: the head
// read before the commit sees it, and no metadata is written.
TEST(SyncPush, MediumChangedDuringTheDataWritesGetsNoCommit) {
  TempDir dir;
  write_local(dir.path(), tree_sample());
  MemMedium m(Fixture::formatted(16).bytes());
  Backend b = mem_backend(&m);
  // The first write lands, then a byte of the superblock's reserved area
  // changes, as if another program had written there.
  static MemMedium* medium = nullptr;
  static int (*inner)(void*, uint32_t, const uint8_t*, size_t) = nullptr;
  medium = &m;
  inner = b.write;
  b.write = [](void* state, uint32_t offset, const uint8_t* data, size_t len) {
    const int rc = inner(state, offset, data, len);
    if (medium->writes == 1) medium->bytes[100] ^= 1;
    return rc;
  };
  const Captured r = push_on(&b, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet-sync: the medium changed\n");
  for (const MemWrite& w : m.write_log) {
    EXPECT_GE(w.offset, DATA_START * BLOCK_SIZE) << "a write over the head";
  }
  EXPECT_EQ(cart_tree(m.bytes), Tree{});
}

// ----- After a failed commit: which tree the cartridge holds -----

TEST(SyncPush, FailedCommitSaysWhetherTheOldOrTheNewTreeIsThere) {
  TempDir dir;
  write_local(dir.path(), {{"a", tree_file("alpha")}, {"d", tree_dir()}});
  const std::vector<uint8_t> before = Fixture::formatted(16).bytes();
  MemMedium clean(before);
  ASSERT_EQ(push_on(&clean, dir.path()).status, 0);
  const int writes = clean.writes;  // the data, then the commit's three
  const int reads = clean.reads;    // ... the last, the commit's last read-back
  const Tree old_tree = {};
  const Tree new_tree = {{"a", tree_file("alpha")}, {"d", tree_dir()}};
  const std::string io = "quivet-sync: I/O error\n";
  {
    MemMedium m(before);
    m.fail_write = writes - 2;  // the commit's first step
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, io + "quivet-sync: the commit failed; the cartridge holds the old tree\n");
    EXPECT_EQ(cart_tree(m.bytes), old_tree);
  }
  {
    MemMedium m(before);
    m.fail_read = reads;  // the last read-back: the copy is down whole
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, io + "quivet-sync: the commit failed, but the cartridge holds the new tree\n");
    EXPECT_EQ(cart_tree(m.bytes), new_tree);
  }
  {
    // The power goes at the commit's first step: nothing answers after it.
    MemMedium m(before);
    m.cut_write = writes - 2;
    const Captured r = push_on(&m, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, io + "quivet-sync: the commit failed, and which tree the cartridge holds "
                          "cannot be told\n");
  }
}

// ----- Dry run -----

TEST(SyncPush, DryRunChangesNothingAndPrintsTheStepsARealRunTakes) {
  const Tree cart = {{"keep", tree_file("k")},
                     {"edit", tree_file("old")},
                     {"gone", tree_dir()},
                     {"gone/f", tree_file("f")}};
  const Tree local = {{"keep", tree_file("k")},
                      {"edit", tree_file("new bytes")},
                      {"new", tree_dir()},
                      {"new/f", tree_file(tree_bytes(900, 1))},
                      {"new/g", tree_file("g")}};
  const std::vector<uint8_t> before = medium_with(cart);
  TempDir dir;
  write_local(dir.path(), local);
  MemMedium dry(before);
  const Captured plan = push_on(&dry, dir.path(), {"/", true, true});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(dry.writes, 0);
  EXPECT_EQ(dry.bytes, before);
  MemMedium real(before);
  const Captured done = push_on(&real, dir.path(), {"/", true, false, SYNC_VERBOSE});
  ASSERT_EQ(done.status, 0) << done.err;
  const std::string summary = "push: 2 added, 1 rewritten, 2 removed, 1 made\n";
  ASSERT_GE(done.out.size(), summary.size());
  EXPECT_EQ(done.out.substr(done.out.size() - summary.size()), summary);
  EXPECT_EQ(plan.out, done.out.substr(0, done.out.size() - summary.size()));
  EXPECT_EQ(cart_tree(real.bytes), local);
}

TEST(SyncPush, NothingDifferentWritesNothingAndPrintsNothing) {
  const Tree local = tree_sample();
  const std::vector<uint8_t> before = medium_with(local);
  TempDir dir;
  write_local(dir.path(), local);
  MemMedium m(before);
  const Captured r = push_on(&m, dir.path(), {nullptr, true, false, SYNC_VERBOSE});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(m.writes, 0);
}

}  // namespace
