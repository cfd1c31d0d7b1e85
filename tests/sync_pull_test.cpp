// quivet-sync pull, in-process over the memory medium into real folders:
// the new tree takes LOCAL_DIR's place in one step, with the modes it is
// given, every refusal leaves the folder as it was, a link to a folder gets
// the tree in its target, and a scratch folder left over is removed only
// when no run holds it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "sync/sync.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/run.h"
#include "tests/support/sync_tree.h"

namespace {

// The tests fill this by position, so the order of the fields matters: {nullptr, true, false,
// SYNC_VERBOSE} sets del and leaves dry_run off. Swapping the two bools would still compile and
// turn real runs into dry ones.
struct PullArgs {
  const char* cart = nullptr;
  bool del = false;
  bool dry_run = false;
  SyncVerbosity verbosity = SYNC_NORMAL;
  const char* image = nullptr;
};

// The medium is passed by pointer and outlives the call, so a test can pull from it several times
// and then look at its bytes and its count of writes.
Captured pull_on(MemMedium* m, const std::string& local, const PullArgs& a = {}) {
  Backend b = mem_backend(m);
  SyncOptions o;
  o.word = SYNC_PULL;
  o.local = local.c_str();
  o.cart = a.cart;
  o.del = a.del;
  o.dry_run = a.dry_run;
  o.verbosity = a.verbosity;
  o.image = a.image;
  return capture_run([&] { return sync_pull(&b, o); });
}

// Names starting with a dot are included, which is what makes a leftover scratch folder show up. A
// folder that cannot be opened gives an empty set.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  for (const dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
  }
  closedir(d);
  return out;
}

// The mode of the entry itself, as lstat follows no link. The mask drops the file type bits, so a
// folder's 040750 becomes 0750; a missing entry gives 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The umask for the length of a test.
class Umask {
 public:
  // umask sets the new mask and returns the one before, which the destructor puts back. The mask
  // belongs to the whole process, so without that it would leak into later tests.
  explicit Umask(mode_t m) : old_(umask(m)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(SyncPull, NewFolderGetsTheTreeWithTheModesLessTheUmask) {
  const Umask mask(027);
  TempDir dir;
  MemMedium m(medium_with(tree_sample()));
  const std::string local = dir.file("out");
  // The slash at the end must make no difference: the folder is still called out, and no scratch
  // folder may be left beside it.
  const Captured r = pull_on(&m, local + "/");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The sample has three folders, docs, docs/deep and empty; the fourth one made is LOCAL_DIR
  // itself.
  EXPECT_EQ(r.out, "pull: 4 added, 0 rewritten, 0 removed, 4 made\n");
  EXPECT_EQ(local_tree(local), tree_sample());
  // The umask 027 takes the group's write bit and all bits of others: folders go from 0777 to
  // 0750, files from 0666 to 0640.
  EXPECT_EQ(mode_of(local), 0750u);
  EXPECT_EQ(mode_of(local + "/docs/deep"), 0750u);
  EXPECT_EQ(mode_of(local + "/a.txt"), 0640u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"}) << "a scratch folder is left";
  EXPECT_EQ(m.writes, 0);
}

TEST(SyncPull, ExistingFolderIsReplacedInOneStepAndKeepsItsMode) {
  TempDir dir;
  const std::string local = dir.file("out");
  ASSERT_EQ(mkdir(local.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask, so chmod sets the exact one. 0710 is unlike what a new
  // folder gets under a usual umask, so finding it afterwards shows it was carried over.
  ASSERT_EQ(chmod(local.c_str(), 0710), 0);
  write_local(local, {{"a.txt", tree_file("old")}, {"docs", tree_dir()}});
  const ino_t before = inode_of(local);
  MemMedium m(medium_with(tree_sample()));
  const Captured r = pull_on(&m, local, {nullptr, false, false, SYNC_VERBOSE});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local_tree(local), tree_sample());
  EXPECT_EQ(mode_of(local), 0710u);
  // The old folder is still there while the new one is built, so the two cannot share an inode
  // number. An unchanged number would mean the files were changed inside the old folder.
  EXPECT_NE(inode_of(local), before) << "written in place";
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
  // docs is on both sides and so has no line of its own, though entries below it do.
  EXPECT_EQ(r.out,
            "rewritten " + local + "/a.txt\n"
            "added     " + local + "/docs/big.bin\n"
            "made      " + local + "/docs/deep/\n"
            "added     " + local + "/docs/deep/x\n"
            "made      " + local + "/empty/\n"
            "added     " + local + "/zero\n"
            "pull: 3 added, 1 rewritten, 0 removed, 2 made\n");
}

TEST(SyncPull, DeleteRemovesWhatTheCartridgeLacks) {
  TempDir dir;
  const std::string local = dir.file("out");
  ASSERT_EQ(mkdir(local.c_str(), 0777), 0);
  write_local(local, {{"a.txt", tree_file("hello")}, {"old", tree_dir()}, {"old/f", tree_file("f")}});
  ASSERT_EQ(symlink("a.txt", (local + "/link").c_str()), 0);
  MemMedium m(medium_with({{"a.txt", tree_file("hello")}}));
  const Captured r = pull_on(&m, local, {nullptr, true, false, SYNC_VERBOSE});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local_tree(local), (Tree{{"a.txt", tree_file("hello")}}));
  // What a folder holds is listed before the folder, and only folders end in a slash. The link
  // counts as one removed entry, which makes three with old/f and old.
  EXPECT_EQ(r.out,
            "removed   " + local + "/old/f\n"
            "removed   " + local + "/old/\n"
            "removed   " + local + "/link\n"
            "pull: 0 added, 0 rewritten, 3 removed, 0 made\n");
}

// ----- Refusals leave LOCAL_DIR and the folder around it as they were -----

// Stored names no folder can hold, two live entries of one name, a file
// that fails its checksum: made by hand, in both copies.
std::vector<uint8_t> odd_medium(int which) {
  Fixture f = Fixture::formatted(16);
  // Both copies get the same entries, so the pull meets them whichever copy it mounts.
  for (MetaBlock* copy : {&f.a, &f.b}) {
    f.file(*copy, 0, "fine", ROOT_ID, 5, pattern(10));
    if (which == 0) {
      f.file(*copy, 1, "a/b", ROOT_ID, 6, pattern(10));
      f.dir(*copy, 2, ".", ROOT_ID);
      f.file(*copy, 3, "..", ROOT_ID, 7, pattern(10));
    } else if (which == 1) {
      f.dir(*copy, 1, "d", ROOT_ID);
      // The parent id 2 is that of the folder d made just above, so both entries are /d/twice.
      // They have different blocks and lengths, so neither is a mere repeat of the other.
      f.file(*copy, 2, "twice", 2, 6, pattern(10));
      f.file(*copy, 3, "twice", 2, 7, pattern(11));
    } else {
      f.file(*copy, 1, "bad\x01", ROOT_ID, 6, pattern(10));
    }
  }
  // Flips one bit in the first byte of block 6, at offset 6 * 256 = 1536, where the file "bad\x01"
  // has its data. It comes after the loop, once both copies have their entry for the file, so the
  // recorded checksum is that of the undamaged bytes.
  if (which == 2) f.medium[6 * 256] ^= 1;
  f.seal();
  return f.bytes();
}

TEST(SyncPull, EveryRefusalNamesItsCausesAndChangesNothingLocally) {
  const struct {
    const char* label;
    std::vector<uint8_t> medium;
    Tree local;          // LOCAL_DIR ("out") as it was, when it exists
    const char* target;  // LOCAL_DIR below the test folder
    PullArgs args;
    std::vector<std::string> lines;  // "L" stands for the test folder
  } cases[] = {
      {"entries the cartridge lacks", medium_with({{"a", tree_file("1")}}),
       {{"a", tree_file("1")}, {"x", tree_file("2")}, {"y", tree_dir()}, {"y/z", tree_file("3")},
        {"a-dir", tree_dir()}},
       "out", {},
       {"L/out/a-dir: not on the cartridge (--delete removes it)",
        "L/out/x: not on the cartridge (--delete removes it)",
        "L/out/y: not on the cartridge (--delete removes it)"}},
      {"an entry of the other kind", medium_with({{"a", tree_dir()}}), {{"a", tree_file("1")}},
       "out", {}, {"L/out/a: not on the cartridge (--delete removes it)"}},
      {"names no folder can hold", odd_medium(0), {}, "new", {},
       {"/a\\x2fb: a stored name that no folder can hold",
        "/\\x2e: a stored name that no folder can hold",
        "/\\x2e\\x2e: a stored name that no folder can hold"}},
      {"two live entries of one name", odd_medium(1), {}, "new", {},
       {"/d/twice: more than one entry of this name"}},
      {"a file that fails its checksum", odd_medium(2), {}, "new", {},
       {"/bad\\x01: file checksum mismatch"}},
      {"CART_DIR missing", medium_with({{"a", tree_file("1")}}), {}, "new", {"/b/c"},
       {"/b: not found"}},
      {"CART_DIR missing, LOCAL_DIR holding entries", medium_with({{"a", tree_file("1")}}),
       {{"x", tree_file("2")}}, "out", {"/b"}, {"/b: not found"}},
      {"CART_DIR a file", medium_with({{"a", tree_file("1")}}), {}, "new", {"/a"},
       {"/a: not a directory"}},
      {"LOCAL_DIR a file", medium_with({}), {{"f", tree_file("1")}}, "out/f", {},
       {"L/out/f: not a directory"}},
      {"LOCAL_DIR holds the image", medium_with({}), {{"img", tree_file("1")}}, "out",
       {nullptr, true, false, SYNC_NORMAL, "out/img"}, {"L/out: holds the image in use"}},
      {"LOCAL_DIR the root", medium_with({}), {}, "/", {}, {"/: the root folder is never replaced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string out = dir.file("out");
    // A case with no local entries leaves "out" uncreated, so the pull meets a LOCAL_DIR that does
    // not exist.
    if (!c.local.empty()) {
      ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
      write_local(out, c.local);
    }
    // Only the root case has an absolute target, and it is used as it stands; the others are put
    // below the test folder.
    const std::string target = c.target[0] == '/' ? c.target : dir.file(c.target);
    std::string image;
    PullArgs args = c.args;
    if (args.image != nullptr) {
      // The string is declared outside this block because args.image points into it until the pull
      // is over.
      image = dir.file(args.image);
      args.image = image.c_str();
    }
    // The snapshot is of the whole test folder, not just LOCAL_DIR, so that something left beside
    // it counts as a change too.
    const Tree before = local_tree(dir.path());
    MemMedium m(c.medium);
    const Captured r = pull_on(&m, target, args);
    EXPECT_EQ(r.status, 1);
    std::string want;
    for (std::string line : c.lines) {
      // substr(1) drops the L and keeps the slash, so "L/out/x" becomes the test folder's path
      // followed by "/out/x". Lines about cartridge paths, such as "/b: not found", stay as they
      // are.
      if (line.compare(0, 2, "L/") == 0) line = dir.path() + line.substr(1);
      want += "quivet-sync: " + line + "\n";
    }
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(local_tree(dir.path()), before);
  }
}

TEST(SyncPull, LinkToAFolderGetsTheTreeInItsTargetAndStays) {
  TempDir dir;
  const std::string target = dir.file("real");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  // The link is relative, so it resolves from the folder that holds it, not from the directory the
  // test runs in.
  ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
  MemMedium m(medium_with(tree_sample()));
  const Captured r = pull_on(&m, dir.file("link"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local_tree(target), tree_sample());
  // readlink writes no terminating zero. The zeroed array and the size one short of it leave one
  // in place for the comparison below.
  char to[64] = {};
  ASSERT_GT(readlink(dir.file("link").c_str(), to, sizeof to - 1), 0);
  EXPECT_STREQ(to, "real");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"link", "real"}));
}

// ----- What a run left behind -----

TEST(SyncPull, LeftoverScratchIsRemovedUnlessLockedAndNoLinkIsFollowed) {
  TempDir dir;
  const std::string outside = dir.file("outside");
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  write_local(outside, {{"keep", tree_file("k")}});
  // An unlocked leftover, with a link out of it; one a run holds; a link
  // that looks like one.
  const std::string left = dir.file(".out.quivet-sync.aaaaaa");
  const std::string held = dir.file(".out.quivet-sync.bbbbbb");
  ASSERT_EQ(mkdir(left.c_str(), 0700), 0);
  write_local(left, {{"half", tree_dir()}, {"half/f", tree_file("partial")}});
  // A cleanup that went through this link would delete outside/keep, which the last check looks
  // for.
  ASSERT_EQ(symlink(outside.c_str(), (left + "/half/out").c_str()), 0);
  ASSERT_EQ(mkdir(held.c_str(), 0700), 0);
  ASSERT_EQ(symlink(outside.c_str(), dir.file(".out.quivet-sync.cccccc").c_str()), 0);
  // An flock belongs to the open file, not to the process. The pull runs in this same process but
  // opens the folder for itself, so it meets this lock as it would another run's.
  const int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  MemMedium m(medium_with({{"a", tree_file("1")}}));
  const Captured r = pull_on(&m, dir.file("out"));
  // The lock is held until the pull is over; closing it sooner would make the held folder look
  // like a leftover.
  close(lock);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out", "outside", ".out.quivet-sync.bbbbbb",
                                                         ".out.quivet-sync.cccccc"}));
  EXPECT_EQ(local_tree(outside), (Tree{{"keep", tree_file("k")}}));
}

TEST(SyncPull, NothingDifferentWritesNothing) {
  TempDir dir;
  const std::string local = dir.file("out");
  MemMedium m(medium_with(tree_sample()));
  ASSERT_EQ(pull_on(&m, local).status, 0);
  const ino_t first = inode_of(local);
  const Captured r = pull_on(&m, local, {nullptr, false, false, SYNC_VERBOSE});
  EXPECT_EQ(r.status, 0);
  // Even in verbose mode a run with nothing to do prints nothing, not even the summary line.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(inode_of(local), first);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out"});
}

TEST(SyncPull, DryRunChangesNothingAndPrintsWhatARealRunDoes) {
  TempDir dir;
  const std::string local = dir.file("out");
  ASSERT_EQ(mkdir(local.c_str(), 0777), 0);
  write_local(local, {{"a.txt", tree_file("old")}, {"gone", tree_file("g")}});
  const Tree before = local_tree(dir.path());
  MemMedium m(medium_with(tree_sample()));
  // Verbosity stays normal here, yet the dry run lists each entry. The last check relies on this:
  // its output must equal the verbose run's lines without the summary.
  const Captured plan = pull_on(&m, local, {nullptr, true, true});
  ASSERT_EQ(plan.status, 0) << plan.err;
  EXPECT_EQ(local_tree(dir.path()), before);
  const Captured done = pull_on(&m, local, {nullptr, true, false, SYNC_VERBOSE});
  ASSERT_EQ(done.status, 0) << done.err;
  // Of the sample's files, a.txt is rewritten and the other three are added. gone is removed, and
  // docs, docs/deep and empty are made; LOCAL_DIR exists already and is not counted.
  const std::string summary = "pull: 3 added, 1 rewritten, 1 removed, 3 made\n";
  // Stops the test before the subtraction below can wrap: with a shorter output, substr would get
  // a huge position and throw.
  ASSERT_GE(done.out.size(), summary.size());
  EXPECT_EQ(done.out.substr(done.out.size() - summary.size()), summary);
  EXPECT_EQ(plan.out, done.out.substr(0, done.out.size() - summary.size()));
}

// A pull, then a push of what it made: nothing is written.
TEST(SyncRoundTrip, PullThenPushWritesNothing) {
  TempDir dir;
  const std::string local = dir.file("out");
  MemMedium m(medium_with(tree_sample()));
  ASSERT_EQ(pull_on(&m, local).status, 0);
  const std::vector<uint8_t> before = m.bytes;
  // Starts the count again, so that the zero checked below speaks of the push alone.
  m.writes = 0;
  Backend b = mem_backend(&m);
  SyncOptions o;
  o.word = SYNC_PUSH;
  o.local = local.c_str();
  o.verbosity = SYNC_VERBOSE;
  const Captured r = capture_run([&] { return sync_push(&b, o); });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(m.writes, 0);
  EXPECT_EQ(m.bytes, before);
}

}  // namespace
