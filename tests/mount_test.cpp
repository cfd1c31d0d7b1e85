// quivet-mount through a real FUSE mount, on an image and over the bridge
// emulator: what the folder shows, what each change commits, the limits and
// their errors, and what a killed daemon leaves on the medium. Where FUSE
// cannot mount, every test here is skipped with the reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"

namespace {

namespace fs = std::filesystem;

RunResult sh(const std::string& command, const std::string& cwd = "") {
  return run_program("sh", {"-c", command}, cwd);
}

// The active generation as quivet info reports it, or -1.
int generation_of(const std::string& image) {
  const RunResult r = run_quivet({"--image", image, "info"});
  const size_t at = r.out.find("generation:");
  return r.status == 0 && at != std::string::npos ? std::stoi(r.out.substr(at + 11)) : -1;
}

// Writes data to path with one open, one write per chunk bytes and one
// close: the errno of the first call that failed, or 0.
int write_file(const std::string& path, const std::vector<uint8_t>& data, size_t chunk = 4096,
               int flags = O_WRONLY | O_CREAT | O_TRUNC) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  for (size_t at = 0; at < data.size(); at += chunk) {
    const size_t n = std::min(chunk, data.size() - at);
    if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) {
      const int err = errno;
      close(fd);
      return err;
    }
  }
  return close(fd) == 0 ? 0 : errno;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(cannot open)"};
  while (const dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A local tree of eleven files in three levels (fourteen entries with the
// directories), sizes around the block edges.
void make_tree(const std::string& root) {
  const std::pair<const char*, size_t> files[] = {
      {"a.txt", 1000},       {"b.bin", 3000},        {"empty.dat", 0},    {"top.txt", 256},
      {"docs/c.md", 257},    {"docs/d.dat", 5000},   {"docs/deep/e.bin", 12000},
      {"docs/deep/f.txt", 1}, {"pics/g.raw", 2000},  {"pics/h.raw", 700}, {"pics/i.raw", 4000}};
  uint8_t mul = 3;
  for (const auto& [name, size] : files) {
    const fs::path p = fs::path(root) / name;
    fs::create_directories(p.parent_path());
    write_bytes(p.string(), pattern(size, mul += 2, static_cast<uint8_t>(size)));
  }
}

// The lines of text in sorted order (listings come in slot order).
std::string sorted_lines(const std::string& text) {
  std::istringstream in(text);
  std::multiset<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line + "\n");
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }

  // A freshly formatted image of kib KiB.
  std::string image(uint32_t kib, const std::string& name = "card.kvd") {
    const std::string path = dir.file(name);
    EXPECT_EQ(run_quivet({"--image", path, "format", std::to_string(kib)}).status, 0);
    return path;
  }

  TempDir dir;  // outlives every mount made in it
};

// ----- Copying trees in and out, on an image and over the bridge -----

enum class Medium { IMAGE, BRIDGE };

class MountCopy : public MountTest, public ::testing::WithParamInterface<Medium> {};

TEST_P(MountCopy, TreeInAndOutAndAgainAfterRemount) {
  const std::string img = image(64);
  make_tree(dir.file("src"));
  std::unique_ptr<SimProcess> sim;
  std::vector<std::string> medium = {"--image", img};
  if (GetParam() == Medium::BRIDGE) {
    sim = std::make_unique<SimProcess>(dir.path(), img);
    ASSERT_TRUE(sim->running());
    medium = {"--device", sim->device()};
  }
  {
    MountProcess m(medium, dir.file("mnt"));
    ASSERT_TRUE(m.mounted());
    const RunResult cp = sh("cp -r src/. mnt/", dir.path());
    ASSERT_EQ(cp.status, 0) << cp.err;
    const RunResult diff = sh("diff -r src mnt", dir.path());
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(m.unmount(), 0);
  }
  MountProcess again(medium, dir.file("mnt"));
  ASSERT_TRUE(again.mounted());
  const RunResult diff = sh("diff -r src mnt", dir.path());
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  EXPECT_EQ(again.unmount(), 0);
  sim.reset();
  const RunResult verify = run_quivet({"--image", img, "verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "FTV2 verify: OK\n");
}

INSTANTIATE_TEST_SUITE_P(Media, MountCopy, ::testing::Values(Medium::IMAGE, Medium::BRIDGE),
                         [](const auto& info) {
                           return std::string(info.param == Medium::IMAGE ? "Image" : "Bridge");
                         });

TEST_F(MountTest, RsyncInplaceCopiesTheTree) {
  if (sh("command -v rsync").status != 0) GTEST_SKIP() << "rsync is not installed";
  const std::string img = image(64);
  make_tree(dir.file("src"));
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  // Twice: the second run finds every file in place and copies nothing.
  for (int run = 0; run < 2; ++run) {
    const RunResult r = sh("rsync -r --inplace src/ mnt/", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const RunResult diff = sh("diff -r src mnt", dir.path());
  EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
  // Without --inplace rsync writes under a temporary name no entry can have.
  write_bytes(dir.file("src/a.txt"), pattern(10));
  EXPECT_NE(sh("rsync -r src/ mnt/", dir.path()).status, 0);
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// ----- Changing entries -----

TEST_F(MountTest, MoveRemoveAndMakeDirectories) {
  const std::string img = image(32);
  make_tree(dir.file("src"));
  {
    MountProcess m({"--image", img}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted());
    ASSERT_EQ(sh("cp -r src/. mnt/", dir.path()).status, 0);
    const char* steps[] = {
        "mv mnt/a.txt mnt/docs/moved.txt",  // a file into another directory
        "mv mnt/docs mnt/pics/docs2",       // a directory with everything below it
        "mv mnt/top.txt mnt/b.bin",         // over an existing file
        "rm -r mnt/pics/docs2/deep",
        "mkdir -p mnt/x/y/z",
    };
    for (const char* step : steps) {
      const RunResult r = sh(step, dir.path());
      EXPECT_EQ(r.status, 0) << step << ": " << r.err;
    }
    EXPECT_EQ(read_bytes(m.path("b.bin")), read_bytes(dir.file("src/top.txt")));
    EXPECT_EQ(read_bytes(m.path("pics/docs2/moved.txt")), read_bytes(dir.file("src/a.txt")));
    EXPECT_EQ(m.unmount(), 0);
  }
  EXPECT_EQ(sorted_lines(run_quivet({"--image", img, "ls", "/pics/docs2"}).out),
            "c.md           257\nd.dat         5000\nmoved.txt     1000\n");
  EXPECT_EQ(sorted_lines(run_quivet({"--image", img, "ls", "/"}).out),
            "b.bin          256\nempty.dat        0\npics        /\nx           /\n");
  EXPECT_EQ(run_quivet({"--image", img, "ls", "/x/y/z"}).status, 0);
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// What the folder refuses, and with which error, changing nothing.
TEST_F(MountTest, RefusalsGiveTheErrorsProgramsExpect) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  ASSERT_EQ(write_file(m.path("f"), pattern(10)), 0);
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(m.path("d/e").c_str(), 0755), 0);
  // The errno of a call that failed, 0 for one that succeeded.
  const auto err = [](long rc) { return rc < 0 ? errno : 0; };
  struct {
    const char* what;
    int got;
    int want;
  } const cases[] = {
      {"13-character name", err(open(m.path("abcdefghijklm").c_str(), O_CREAT | O_WRONLY, 0644)),
       ENAMETOOLONG},
      {"rsync temporary name", err(mkdir(m.path(".f.txt.Xa1b2c").c_str(), 0755)), ENAMETOOLONG},
      {"editor backup name", err(open(m.path("f~").c_str(), O_CREAT | O_WRONLY, 0644)), EINVAL},
      {"space in a name", err(mkdir(m.path("a b").c_str(), 0755)), EINVAL},
      {"rename over a name too long", err(rename(m.path("f").c_str(), m.path("abcdefghijklm").c_str())),
       ENAMETOOLONG},
      {"directory into itself", err(rename(m.path("d").c_str(), m.path("d/e/d").c_str())), EINVAL},
      {"rmdir of a directory with entries", err(rmdir(m.path("d").c_str())), ENOTEMPTY},
      {"rename, no replace", err(renameat2(AT_FDCWD, m.path("f").c_str(), AT_FDCWD,
                                       m.path("d/e").c_str(), RENAME_NOREPLACE)),
       EEXIST},
      {"rename, exchange", err(renameat2(AT_FDCWD, m.path("f").c_str(), AT_FDCWD, m.path("d").c_str(),
                                     RENAME_EXCHANGE)),
       EINVAL},
      {"file over a directory", err(rename(m.path("f").c_str(), m.path("d/e").c_str())), EISDIR},
      {"symbolic link", err(symlink("f", m.path("link").c_str())), EPERM},
      {"hard link", err(link(m.path("f").c_str(), m.path("link").c_str())), EPERM},
      {"device node", err(mknod(m.path("fifo").c_str(), S_IFIFO | 0644, 0)), EPERM},
      {"extended attribute", err(setxattr(m.path("f").c_str(), "user.x", "1", 1, 0)), ENOTSUP},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(generation_of(img), 3);  // f, d and d/e: nothing else committed
}

// ----- Limits -----

TEST_F(MountTest, FileSizeLimit) {
  const std::string img = image(64);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  EXPECT_EQ(write_file(m.path("max"), pattern(FILE_MAX)), 0);
  // One byte more fails at the write that passes the limit.
  const int fd = open(m.path("over").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> data = pattern(FILE_MAX + 1);
  EXPECT_EQ(write(fd, data.data(), FILE_MAX), static_cast<ssize_t>(FILE_MAX));
  errno = 0;
  EXPECT_EQ(write(fd, data.data(), 1), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(ftruncate(fd, FILE_MAX + 1), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(ftruncate(fd, 5), 0);
  EXPECT_EQ(close(fd), -1);  // no room for a second file beside max
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(m.unmount(), 0);
  const RunResult ls = run_quivet({"--image", img, "ls"});
  EXPECT_EQ(ls.out, "max          64256\n");
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// A volume too full for the file at close, and an fsync that succeeds once
// the file has been made to fit.
TEST_F(MountTest, NoRunOfFreeBlocksAtTheCommit) {
  const std::string img = image(8);  // 27 data blocks
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  ASSERT_EQ(write_file(m.path("big"), pattern(20 * 256)), 0);  // 20 blocks
  const int fd = open(m.path("d/next").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> data = pattern(8 * 256);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(fsync(fd), -1);  // 7 blocks are left
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(fd), -1);
  EXPECT_EQ(errno, ENOSPC);
  const int again = open(m.path("d/next").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(again, 0);
  ASSERT_EQ(write(again, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(fsync(again), -1);
  ASSERT_EQ(ftruncate(again, 7 * 256), 0);
  EXPECT_EQ(fsync(again), 0);
  EXPECT_EQ(close(again), 0);
  EXPECT_EQ(read_bytes(m.path("d/next")), pattern(7 * 256));
  EXPECT_EQ(m.unmount(), 0);
  // Each failed commit left the medium as it was: d, big, then next.
  EXPECT_EQ(generation_of(img), 3);
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

TEST_F(MountTest, SeventeenthEntry) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  for (int i = 2; i <= 15; ++i) {
    ASSERT_EQ(write_file(m.path("d/f" + std::to_string(i)), {}), 0) << i;
  }
  // The 16th, still open and not yet committed, takes the last slot.
  const int last = open(m.path("f16").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(last, 0);
  errno = 0;
  EXPECT_EQ(open(m.path("d/f17").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(mkdir(m.path("e").c_str(), 0755), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(last), 0);
  EXPECT_EQ(open(m.path("f17").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, ENOSPC);
  // Replacing an existing file needs no new slot.
  EXPECT_EQ(write_file(m.path("d/f2"), pattern(100)), 0);
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(generation_of(img), 16 + 1);
}

// What df shows, worked out from what the test put on a 16 KiB volume
// (59 data blocks): blocks used by the current state or the one before it.
TEST_F(MountTest, StatfsShowsTheVolume) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted());
  const auto figures = [&] {
    struct statvfs st {};
    EXPECT_EQ(statvfs(m.dir().c_str(), &st), 0);
    EXPECT_EQ(st.f_bsize, 256u);
    EXPECT_EQ(st.f_frsize, 256u);
    EXPECT_EQ(st.f_blocks, 59u);
    EXPECT_EQ(st.f_files, 16u);
    EXPECT_EQ(st.f_namemax, 12u);
    EXPECT_EQ(st.f_bavail, st.f_bfree);
    return std::pair{st.f_bfree, st.f_ffree};
  };
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{59, 16}));
  ASSERT_EQ(write_file(m.path("a"), pattern(1000)), 0);  // 4 blocks
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{55, 15}));
  ASSERT_EQ(write_file(m.path("b"), pattern(300)), 0);  // 2 blocks
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{53, 14}));
  ASSERT_EQ(unlink(m.path("a").c_str()), 0);  // the state before still holds a
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{53, 15}));
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);  // now only b's blocks are held
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{57, 14}));
  const RunResult df = sh("df -B 256 --output=size,used,avail mnt | tail -n 1", dir.path());
  std::istringstream words(df.out);
  unsigned size = 0, used = 0, avail = 0;
  words >> size >> used >> avail;
  EXPECT_EQ(std::vector<unsigned>({size, used, avail}), std::vector<unsigned>({59, 2, 57})) << df.out;
  EXPECT_EQ(m.unmount(), 0);
}

// ----- What reaches the medium, and when -----

// The entries of a directory listing, "." and ".." left out.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const std::string& n : listing(dir)) {
    if (n != "." && n != "..") names.insert(n);
  }
  return names;
}

TEST_F(MountTest, OneCommitPerClosedFile) {
  const std::string img = image(64);
  {
    MountProcess m({"--image", img}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted());
    // Many writes, one close: one commit, as a put would make.
    ASSERT_EQ(write_file(m.path("new"), pattern(30000), 1000), 0);
    // Opened, replaced and grown through two handles: still one commit at the last close.
    const int a = open(m.path("new").c_str(), O_WRONLY | O_TRUNC);
    const int b = open(m.path("new").c_str(), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::vector<uint8_t> data = pattern(5000, 9);
    ASSERT_EQ(pwrite(a, data.data(), data.size(), 0), 5000);
    // Before any commit the pending bytes show through the other handle and by name.
    struct stat st {};
    ASSERT_EQ(stat(m.path("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5000);
    EXPECT_EQ(st.st_blocks, 20 * 256 / 512);
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(pread(b, back.data(), back.size(), 0), 5000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(close(a), 0);
    EXPECT_EQ(close(b), 0);
    // touch makes an entry even though nothing is written.
    ASSERT_EQ(sh("touch mnt/touched", dir.path()).status, 0);
    // A new file shows in its directory before its first close. (Any close
    // of a descriptor commits: no process may be started while c is open.)
    const int c = open(m.path("later").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(c, 0);
    EXPECT_EQ(names_in(m.dir()), (std::set<std::string>{"later", "new", "touched"}));
    // Held open while SIGTERM ends the daemon: committed before it exits.
    ASSERT_EQ(write(c, "abc", 3), 3);
    EXPECT_EQ(m.signal(SIGTERM), 0);
    close(c);
  }
  // format, new, new again, touched, later.
  EXPECT_EQ(generation_of(img), 4);
  EXPECT_EQ(sorted_lines(run_quivet({"--image", img, "ls"}).out),
            "later            3\nnew           5000\ntouched          0\n");
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

}  // namespace
