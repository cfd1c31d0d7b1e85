// Inode numbers through the real FUSE mount: an entry keeps its number for
// as long as it lives (across stats, a rewrite, a rename, and after the
// kernel has forgotten it), stat, fstat and a listing's d_ino agree, a new
// file has one number from its creation through its first commit, and an
// unlinked file that is still open keeps its number, which no file made
// afterwards takes. Editors compare these numbers before they save. Where
// FUSE cannot mount, every test here is skipped with the reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"

namespace {

// st_ino of path, or 0 when stat fails.
ino_t ino_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

ino_t fino_of(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Every name of a listing with its d_ino, "." and ".." included.
std::map<std::string, ino_t> listed_inos(const std::string& dir) {
  std::map<std::string, ino_t> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = readdir(d)) out[e->d_name] = e->d_ino;
  closedir(d);
  return out;
}

class MountInodes : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
    img = dir.file("card.kvd");
    ASSERT_EQ(run_quivet({"--image", img, "format", "16"}).status, 0);
    m = std::make_unique<MountProcess>(std::vector<std::string>{"--image", img}, dir.file("mnt"));
    ASSERT_TRUE(m->mounted()) << m->failure();
    ASSERT_EQ(write_in_one(m->path("f"), pattern(600, 3)), 0);
    ASSERT_EQ(mkdir(m->path("d").c_str(), 0755), 0);
    ASSERT_EQ(write_in_one(m->path("d/g"), pattern(300, 5)), 0);
  }
  void TearDown() override {
    if (m != nullptr && m->mounted()) {
      EXPECT_EQ(m->unmount(), 0);
    }
  }

  // Each listing's d_ino is the st_ino of the name it lists.
  void expect_listing_agrees(const std::string& rel, const std::string& parent_rel) {
    SCOPED_TRACE("listing of " + rel);
    const std::map<std::string, ino_t> listed = listed_inos(m->path(rel));
    ASSERT_FALSE(listed.empty());
    for (const auto& [name, ino] : listed) {
      // The root's ".." lies outside the folder.
      if (name == ".." && parent_rel.empty()) continue;
      const std::string path = name == "."    ? m->path(rel)
                               : name == ".." ? m->path(parent_rel)
                                              : m->path(rel + "/" + name);
      EXPECT_EQ(ino, ino_of(path)) << name;
    }
  }

  TempDir dir;
  std::string img;
  std::unique_ptr<MountProcess> m;
};

TEST_F(MountInodes, AnEntryKeepsItsNumberWhileItLives) {
  const ino_t f = ino_of(m->path("f"));
  const ino_t d = ino_of(m->path("d"));
  const ino_t g = ino_of(m->path("d/g"));
  const ino_t root = ino_of(m->path("."));
  ASSERT_NE(f, 0u);
  EXPECT_EQ((std::set<ino_t>{f, d, g, root}).size(), 4u) << "two entries share a number";
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ino_of(m->path("f")), f) << "stat " << k;

  expect_listing_agrees(".", "");
  expect_listing_agrees("d", ".");

  // Rewritten whole, as cp does (O_TRUNC, write, close): once with no
  // descriptor open, once with one open across it.
  write_bytes(dir.file("local"), pattern(2000, 7));
  ASSERT_EQ(run_program("cp", {dir.file("local"), m->path("f")}).status, 0);
  EXPECT_EQ(ino_of(m->path("f")), f) << "after cp over it";
  const int fd = open(m->path("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fino_of(fd), f);
  write_bytes(dir.file("local"), pattern(900, 11));
  ASSERT_EQ(run_program("cp", {dir.file("local"), m->path("f")}).status, 0);
  EXPECT_EQ(ino_of(m->path("f")), f) << "after cp over it while open";
  EXPECT_EQ(fino_of(fd), f);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(ino_of(m->path("f")), f) << "after the last close";

  // Renamed into another directory, back under another name, and over
  // another file.
  ASSERT_EQ(rename(m->path("f").c_str(), m->path("d/h").c_str()), 0);
  EXPECT_EQ(ino_of(m->path("d/h")), f) << "after a rename";
  ASSERT_EQ(rename(m->path("d/h").c_str(), m->path("f2").c_str()), 0);
  EXPECT_EQ(ino_of(m->path("f2")), f) << "after a second rename";
  ASSERT_EQ(write_in_one(m->path("other"), pattern(100, 9)), 0);
  const ino_t other = ino_of(m->path("other"));
  EXPECT_NE(other, f);
  ASSERT_EQ(rename(m->path("f2").c_str(), m->path("other").c_str()), 0);
  EXPECT_EQ(ino_of(m->path("other")), f) << "after a rename over another file";
  ASSERT_EQ(rename(m->path("d").c_str(), m->path("e").c_str()), 0);
  EXPECT_EQ(ino_of(m->path("e")), d) << "a directory after a rename";
  EXPECT_EQ(ino_of(m->path("e/g")), g) << "a file in a renamed directory";
  expect_listing_agrees(".", "");
  expect_listing_agrees("e", ".");
}

TEST_F(MountInodes, ANewFileHasOneNumberFromItsCreationThroughItsFirstCommit) {
  const int fd = open(m->path("new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  const ino_t n = fino_of(fd);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(ino_of(m->path("new")), n) << "stat while open, before any commit";
  EXPECT_EQ(listed_inos(m->path("."))["new"], n) << "listed while open";
  const std::set<ino_t> others = {ino_of(m->path("f")), ino_of(m->path("d")),
                                  ino_of(m->path("d/g")), ino_of(m->path("."))};
  EXPECT_EQ(others.count(n), 0u) << "a new file took a number in use";
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_EQ(fsync(fd), 0);  // the first commit
  EXPECT_EQ(fino_of(fd), n) << "after its first commit";
  EXPECT_EQ(ino_of(m->path("new")), n) << "stat after its first commit";
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(ino_of(m->path("new")), n) << "stat after close";
  // A file created and closed in one go keeps its number as well.
  const int fd2 = open(m->path("new2").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd2, 0);
  const ino_t n2 = fino_of(fd2);
  ASSERT_EQ(write(fd2, "x", 1), 1);
  EXPECT_EQ(close(fd2), 0);
  EXPECT_EQ(ino_of(m->path("new2")), n2) << "stat after its close committed it";
  EXPECT_NE(n2, n);
  expect_listing_agrees(".", "");
}

TEST_F(MountInodes, AnUnlinkedOpenFileKeepsItsNumberAndNoNewFileTakesIt) {
  const int fd = open(m->path("d/g").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const ino_t g = fino_of(fd);
  ASSERT_EQ(g, ino_of(m->path("d/g")));
  ASSERT_EQ(unlink(m->path("d/g").c_str()), 0);
  EXPECT_EQ(fino_of(fd), g) << "fstat after the unlink";
  std::set<ino_t> seen = {ino_of(m->path("f")), ino_of(m->path("d")), ino_of(m->path(".")), g};
  // New files, one of them in g's old slot and of its old name.
  for (const char* name : {"d/g", "d/n1", "n2", "n3", "n4", "n5"}) {
    ASSERT_EQ(write_in_one(m->path(name), pattern(100, 9)), 0) << name;
    const ino_t n = ino_of(m->path(name));
    EXPECT_NE(n, 0u) << name;
    EXPECT_TRUE(seen.insert(n).second) << name << " took a number in use or held: " << n;
  }
  EXPECT_EQ(fino_of(fd), g) << "fstat after new files were made";
  std::vector<uint8_t> got(300);
  EXPECT_EQ(pread(fd, got.data(), got.size(), 0), 300);
  EXPECT_EQ(got, pattern(300, 5));
  EXPECT_EQ(close(fd), 0);
  expect_listing_agrees(".", "");
  expect_listing_agrees("d", ".");
}

// The kernel forgets the entries (and FUSE its nodes) once its caches are
// dropped; the numbers the folder gives them stay.
TEST_F(MountInodes, NumbersStayAfterTheKernelForgetsTheEntries) {
  const std::vector<std::string> names = {".", "f", "d", "d/g"};
  std::vector<ino_t> before;
  for (const std::string& name : names) before.push_back(ino_of(m->path(name)));
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) {
    GTEST_SKIP() << "/proc/sys/vm/drop_caches cannot be written here: " << std::strerror(errno);
  }
  const bool dropped = write(fd, "2\n", 2) == 2;
  const int err = errno;
  close(fd);
  if (!dropped) GTEST_SKIP() << "writing /proc/sys/vm/drop_caches failed: " << std::strerror(err);
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(ino_of(m->path(names[k])), before[k]) << names[k];
  }
  expect_listing_agrees(".", "");
  expect_listing_agrees("d", ".");
}

}  // namespace
