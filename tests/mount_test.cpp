// quivet-mount through a real FUSE mount, on an image and over the bridge
// emulator: what the folder shows, what each change commits, the limits and
// their errors, and what a killed daemon leaves on the medium. Where FUSE
// cannot mount, every test here is skipped with the reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/immutable.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/scratch_mount.h"
#include "tests/support/sim_process.h"
#include "tests/support/unmount_guard.h"
#include "tests/support/vol_state.h"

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

// The entries of a directory listing, "." and ".." left out.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const std::string& n : listing(dir)) {
    if (n != "." && n != "..") names.insert(n);
  }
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

// quivet ls of the image as soon as a daemon that is not our child has let
// go of it (within 5 s).
RunResult ls_once_free(const std::string& img) {
  RunResult ls;
  for (int waited = 0; waited < 5000; waited += 10) {
    ls = run_quivet({"--image", img, "ls"});
    if (ls.status == 0) break;
    usleep(10000);
  }
  return ls;
}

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
    ASSERT_TRUE(m.mounted()) << m.failure();
    const RunResult cp = sh("cp -r src/. mnt/", dir.path());
    ASSERT_EQ(cp.status, 0) << cp.err;
    const RunResult diff = sh("diff -r src mnt", dir.path());
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_EQ(m.unmount(), 0);
  }
  MountProcess again(medium, dir.file("mnt"));
  ASSERT_TRUE(again.mounted()) << again.failure();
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
  ASSERT_TRUE(m.mounted()) << m.failure();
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
    ASSERT_TRUE(m.mounted()) << m.failure();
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
  ASSERT_TRUE(m.mounted()) << m.failure();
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

// A name longer than any entry may have, looked up, is too long whatever
// asks for it, as the kernel's own file systems answer; one of twelve that
// names nothing is simply not there.
TEST_F(MountTest, ALookupOfANameTooLongIsENAMETOOLONG) {
  const std::string img = image(16);
  const int formatted = generation_of(img);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  const std::string too_long = m.path("abcdefghijklmn");  // 14 characters
  const auto err = [](long rc) { return rc < 0 ? errno : 0; };
  struct stat st {};
  struct {
    const char* what;
    int got;
    int want;
  } const calls[] = {
      {"stat", err(stat(too_long.c_str(), &st)), ENAMETOOLONG},
      {"open for reading", err(open(too_long.c_str(), O_RDONLY)), ENAMETOOLONG},
      {"unlink", err(unlink(too_long.c_str())), ENAMETOOLONG},
      {"rmdir", err(rmdir(too_long.c_str())), ENAMETOOLONG},
      {"rename from it", err(rename(too_long.c_str(), m.path("x").c_str())), ENAMETOOLONG},
      {"stat in a directory", err(stat(m.path("d/abcdefghijklmn").c_str(), &st)), ENAMETOOLONG},
      {"stat through it", err(stat(m.path("abcdefghijklmn/f").c_str(), &st)), ENAMETOOLONG},
      {"stat of 13 characters", err(stat(m.path("abcdefghijklm").c_str(), &st)), ENAMETOOLONG},
      {"stat of 12 characters", err(stat(m.path("abcdefghijkl").c_str(), &st)), ENOENT},
  };
  for (const auto& c : calls) EXPECT_EQ(c.got, c.want) << c.what;
  for (const char* command :
       {"stat mnt/abcdefghijklmn", "rm mnt/abcdefghijklmn", "mv mnt/abcdefghijklmn mnt/x"}) {
    const RunResult r = sh(command, dir.path());
    EXPECT_NE(r.status, 0) << command;
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << command << ": " << r.err;
  }
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(generation_of(img), formatted + 1);  // d, and nothing else committed
}

// ----- Limits -----

// A write that crosses the size limit stores what fits; the next one gets
// EFBIG. On the volume that file fills, even an empty file has no block:
// its creation fails at once with ENOSPC, and so does a write that would
// grow a file there.
TEST_F(MountTest, FileSizeLimit) {
  const std::string img = image(64);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  const int fd = open(m.path("max").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> data = pattern(FILE_MAX + 1000);
  ASSERT_EQ(write(fd, data.data(), 1000), 1000);
  EXPECT_EQ(write(fd, data.data() + 1000, FILE_MAX), static_cast<ssize_t>(FILE_MAX - 1000));
  errno = 0;
  EXPECT_EQ(write(fd, data.data(), 1), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(ftruncate(fd, FILE_MAX + 1), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(read_bytes(m.path("max")), std::vector<uint8_t>(data.begin(), data.begin() + FILE_MAX));
  errno = 0;
  EXPECT_EQ(open(m.path("over").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, ENOSPC);
  const int again = open(m.path("max").c_str(), O_WRONLY);
  ASSERT_GE(again, 0);
  EXPECT_EQ(write(again, data.data(), 1), -1);  // a new version needs room beside the old
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(again), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(m.unmount(), 0);
  const RunResult ls = run_quivet({"--image", img, "ls"});
  EXPECT_EQ(ls.out, "max          64256\n");
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// A volume too full for the file: the write that makes it too large fails,
// and nothing of that version reaches the medium, however the file is
// closed; a truncation starts a version that fits.
TEST_F(MountTest, NoRunOfFreeBlocksForTheFile) {
  const std::string img = image(8);  // 27 data blocks
  MountProcess m({"--image", img}, dir.file("mnt"), false, dir.file("log"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  ASSERT_EQ(write_file(m.path("big"), pattern(20 * 256)), 0);  // 20 blocks
  const int fd = open(m.path("d/next").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> data = pattern(8 * 256);
  ASSERT_EQ(write(fd, data.data(), 7 * 256), 7 * 256);
  errno = 0;
  EXPECT_EQ(write(fd, data.data() + 7 * 256, 256), -1);  // 7 blocks are left
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fsync(fd), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(close(fd), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(names_in(m.path("d")), std::set<std::string>{});
  // A rename onto the name that vanished, once the kernel has let it go.
  struct stat st {};
  EXPECT_EQ(stat(m.path("d/next").c_str(), &st), -1);
  usleep(200000);
  ASSERT_EQ(write_file(m.path("d/small"), pattern(10)), 0);
  EXPECT_EQ(rename(m.path("d/small").c_str(), m.path("d/next").c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(unlink(m.path("d/next").c_str()), 0);
  const int again = open(m.path("d/next").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(again, 0);
  EXPECT_EQ(write(again, data.data(), data.size()), -1);
  ASSERT_EQ(ftruncate(again, 0), 0);
  ASSERT_EQ(write(again, data.data(), 7 * 256), 7 * 256);
  EXPECT_EQ(fsync(again), 0);
  EXPECT_EQ(close(again), 0);
  EXPECT_EQ(read_bytes(m.path("d/next")), pattern(7 * 256));
  EXPECT_EQ(m.unmount(), 0);
  // The refused version was never written: d, big, small, its rename and
  // removal, then next, whose commit follows a clear of the standby copy
  // that frees the block it still gave small.
  EXPECT_EQ(generation_of(img), 6);
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
  const std::vector<uint8_t> log = read_bytes(dir.file("log"));
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "quivet-mount: d/next: not committed: No space left on device\n");
}

// coreutils truncate -s opens the file and calls ftruncate: a size whose
// commit could not be stored fails there, growing the file or shrinking
// it, and not at the close; the file stays as it was.
TEST_F(MountTest, AnFtruncateThatCannotBeStoredFailsAtOnce) {
  const std::string img = image(64);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(write_file(m.path("f"), pattern(50560)), 0);  // 198 of 251 blocks
  for (const char* size : {"60033", "50000"}) {
    SCOPED_TRACE(size);
    const RunResult r = sh(std::string("truncate -s ") + size + " mnt/f", dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("close"), std::string::npos) << r.err;
  }
  EXPECT_EQ(read_bytes(m.path("f")), pattern(50560));
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(generation_of(img), 1);  // f, and nothing else committed
}

TEST_F(MountTest, SeventeenthEntry) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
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
// (59 data blocks): blocks the current state does not use.
TEST_F(MountTest, StatfsShowsTheVolume) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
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
  ASSERT_EQ(unlink(m.path("a").c_str()), 0);  // a's blocks are free at once
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{57, 15}));
  ASSERT_EQ(mkdir(m.path("d").c_str(), 0755), 0);
  EXPECT_EQ(figures(), (std::pair<fsblkcnt_t, fsfilcnt_t>{57, 14}));
  const RunResult df = sh("df -B 256 --output=size,used,avail mnt | tail -n 1", dir.path());
  std::istringstream words(df.out);
  unsigned size = 0, used = 0, avail = 0;
  words >> size >> used >> avail;
  EXPECT_EQ(std::vector<unsigned>({size, used, avail}), std::vector<unsigned>({59, 2, 57})) << df.out;
  EXPECT_EQ(m.unmount(), 0);
}

// ----- What reaches the medium, and when -----

TEST_F(MountTest, OneCommitPerClosedFile) {
  const std::string img = image(64);
  {
    MountProcess m({"--image", img}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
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

// The bridge requests of a log of the emulator from line first on, without
// their numbers, sequence numbers and CRCs: command, address, lengths.
std::vector<std::string> requests(const std::string& log, size_t first = 0) {
  std::vector<std::string> out;
  const std::vector<uint8_t> bytes = read_bytes(log);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < first) continue;
    std::istringstream w(line);
    std::string request, number, command, code, sequence, seq, address, addr, length, len;
    w >> request >> number >> command >> code >> sequence >> seq >> address >> addr >> length >> len;
    out.push_back(code + " " + addr + " " + len);
  }
  return out;
}

// cp of a 60 KiB file makes exactly the bridge requests of quivet put of it,
// less the identify and mount that every quivet run makes first, plus two
// medium checks, each the head read again as a mount reads it: at the open
// for writing, and before the commit's first write.
TEST_F(MountTest, CopyMakesTheExchangesOfPut) {
  const std::string img = image(64, "a.kvd");
  write_bytes(dir.file("b.kvd"), read_bytes(img));
  write_bytes(dir.file("big.bin"), pattern(60 * 1024, 13));
  fs::create_directories(dir.file("put"));
  fs::create_directories(dir.file("cp"));
  size_t opening = 0;
  std::vector<std::string> put;
  {
    SimProcess sim(dir.file("put"), dir.file("b.kvd"), {"--log", dir.file("put.log")});
    ASSERT_TRUE(sim.running());
    ASSERT_EQ(run_quivet({"--device", sim.device(), "info"}).status, 0);
    opening = requests(dir.file("put.log")).size();
    ASSERT_EQ(run_quivet({"--device", sim.device(), "put", dir.file("big.bin"), "/big.bin"}).status,
              0);
    put = requests(dir.file("put.log"), 2 * opening);
  }
  std::vector<std::string> cp;
  std::vector<std::string> head;
  {
    SimProcess sim(dir.file("cp"), img, {"--log", dir.file("cp.log")});
    ASSERT_TRUE(sim.running());
    MountProcess m({"--device", sim.device()}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    EXPECT_EQ(requests(dir.file("cp.log")).size(), opening);
    head = requests(dir.file("cp.log"), 1);  // the mount's reads, after the identify
    ASSERT_EQ(sh("cp big.bin mnt/", dir.path()).status, 0);
    cp = requests(dir.file("cp.log"), opening);
    EXPECT_EQ(m.unmount(), 0);
    EXPECT_EQ(requests(dir.file("cp.log"), opening).size(), cp.size());  // nothing at unmount
  }
  EXPECT_GT(put.size(), 60u);
  EXPECT_EQ(head, (std::vector<std::string>{"0x10 0x00000000 1024", "0x10 0x00000400 256"}));
  // The open for writing (cp's create) checks the head, and so does the
  // commit at the close: the two checks, then put's exchanges.
  std::vector<std::string> checked_put = head;
  checked_put.insert(checked_put.end(), head.begin(), head.end());
  checked_put.insert(checked_put.end(), put.begin(), put.end());
  EXPECT_EQ(cp, checked_put);
  std::printf("[ figures  ] identify and mount: %zu requests; quivet put less those: %zu; cp: %zu\n",
              opening, put.size(), cp.size());
  EXPECT_EQ(read_bytes(img), read_bytes(dir.file("b.kvd")));  // and the same cartridge after
}

// ----- What a close commits, the room, and files that outlive their name -----

class MountMedium : public MountTest, public ::testing::WithParamInterface<Medium> {
 protected:
  // The medium arguments for img: the image itself, or a bridge emulator serving it.
  std::vector<std::string> medium_for(const std::string& img) {
    if (GetParam() == Medium::IMAGE) return {"--image", img};
    sim = std::make_unique<SimProcess>(dir.path(), img);
    EXPECT_TRUE(sim->running());
    return {"--device", sim->device()};
  }

  std::unique_ptr<SimProcess> sim;
};

// A shell opens a redirect's file with O_TRUNC and closes a spare
// descriptor of it before the command writes: the file must not be
// committed empty then. A new version too large for the room beside the
// old one fails at its write, which the command reports, and the old
// version stays; one that fits replaces it, and the empty states a
// redirect alone makes still reach the medium.
TEST_P(MountMedium, ShellRedirectsReplaceAFileWholeOrNotAtAll) {
  const std::string img = image(64);  // 251 data blocks
  const std::vector<std::string> medium = medium_for(img);
  const std::vector<uint8_t> old = pattern(30000, 5);  // 118 blocks: 133 are left beside it
  write_bytes(dir.file("old"), old);
  {
    MountProcess m(medium, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    // The whole data area through a redirect: no empty file (one block) beside it first.
    EXPECT_EQ(sh("head -c 64256 /dev/zero > mnt/full", dir.path()).status, 0);
    EXPECT_EQ(read_bytes(m.path("full")), std::vector<uint8_t>(FILE_MAX, 0));
    ASSERT_EQ(unlink(m.path("full").c_str()), 0);
    ASSERT_EQ(sh("cat old > mnt/big", dir.path()).status, 0);
    const char* too_large[] = {"head -c 40000 /dev/zero > mnt/big", "printf '%40000s' x > mnt/big"};
    for (const char* command : too_large) {
      const RunResult r = sh(command, dir.path());
      EXPECT_NE(r.status, 0) << command;
      EXPECT_EQ(read_bytes(m.path("big")), old) << command;
    }
    EXPECT_EQ(sh("printf abc > mnt/big && : > mnt/empty && touch mnt/touched", dir.path()).status, 0);
    EXPECT_EQ(read_bytes(m.path("big")), std::vector<uint8_t>({'a', 'b', 'c'}));
    EXPECT_EQ(sh(": > mnt/big", dir.path()).status, 0);
    EXPECT_EQ(m.unmount(), 0);
  }
  sim.reset();
  EXPECT_EQ(sorted_lines(run_quivet({"--image", img, "ls"}).out),
            "big              0\nempty            0\ntouched          0\n");
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// The kernel writes a mapping back when it is unmapped, after the last
// flush of the descriptor closed before: the last release commits it.
TEST_P(MountMedium, AMappingWrittenAfterCloseIsCommittedAtMunmap) {
  const std::string img = image(16);
  const std::vector<std::string> medium = medium_for(img);
  const std::vector<uint8_t> later = pattern(5000, 9, 4);
  {
    MountProcess m(medium, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    ASSERT_EQ(write_file(m.path("mapped"), pattern(5000, 3)), 0);
    const int fd = open(m.path("mapped").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, 5000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(close(fd), 0);
    std::memcpy(map, later.data(), later.size());
    EXPECT_EQ(munmap(map, 5000), 0);
    EXPECT_EQ(read_bytes(m.path("mapped")), later);
    EXPECT_EQ(m.unmount(), 0);
  }
  sim.reset();
  const VolState state = vol_state_of(read_bytes(img));
  ASSERT_EQ(state.tree.size(), 1u);
  EXPECT_EQ(state.tree[0].bytes, later);
}

INSTANTIATE_TEST_SUITE_P(Media, MountMedium, ::testing::Values(Medium::IMAGE, Medium::BRIDGE),
                         [](const auto& info) {
                           return std::string(info.param == Medium::IMAGE ? "Image" : "Bridge");
                         });

// The standby copy keeps the blocks of a removed file until the next
// commit. df counts them free, and a file that needs them has them: the
// standby copy is cleared first, and the file goes over its blocks.
TEST_F(MountTest, RoomHeldOnlyByTheStandbyCopyIsGivenBack) {
  const std::string img = image(64);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(write_file(m.path("whole"), pattern(FILE_MAX)), 0);
  ASSERT_EQ(unlink(m.path("whole").c_str()), 0);
  struct statvfs st {};
  ASSERT_EQ(statvfs(m.dir().c_str(), &st), 0);
  EXPECT_EQ(st.f_bfree, 251u);
  EXPECT_EQ(write_file(m.path("again"), pattern(FILE_MAX, 3)), 0);
  EXPECT_EQ(read_bytes(m.path("again")), pattern(FILE_MAX, 3));
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(run_quivet({"--image", img, "ls"}).out, "again        64256\n");
  // whole, its removal, again.
  EXPECT_EQ(generation_of(img), 3);
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// An open file that is unlinked, or that a rename replaces, still answers
// fstat and fchmod through its descriptor; nothing of it reaches the
// medium after, and no listing shows the name FUSE keeps it under.
TEST_F(MountTest, AnOpenFileOutlivesItsName) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(write_file(m.path("scratch"), pattern(700)), 0);
  const int fd = open(m.path("scratch").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(m.path("scratch").c_str()), 0);
  struct stat st {};
  EXPECT_EQ(fstat(fd, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 700);
  EXPECT_EQ(fchmod(fd, 0600), 0) << std::strerror(errno);
  const std::vector<uint8_t> more = pattern(300, 11);
  EXPECT_EQ(pwrite(fd, more.data(), more.size(), 700), 300);
  EXPECT_EQ(fsync(fd), 0);
  EXPECT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  EXPECT_EQ(names_in(m.dir()), std::set<std::string>{});
  EXPECT_EQ(close(fd), 0);

  ASSERT_EQ(write_file(m.path("f"), pattern(500, 1)), 0);
  ASSERT_EQ(write_file(m.path("n"), pattern(800, 2)), 0);
  const int reader = open(m.path("f").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(rename(m.path("n").c_str(), m.path("f").c_str()), 0);
  EXPECT_EQ(fstat(reader, &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, 500);
  std::vector<uint8_t> back(500);
  EXPECT_EQ(pread(reader, back.data(), back.size(), 0), 500);
  EXPECT_EQ(back, pattern(500, 1));
  EXPECT_EQ(names_in(m.dir()), std::set<std::string>{"f"});
  EXPECT_EQ(read_bytes(m.path("f")), pattern(800, 2));
  EXPECT_EQ(close(reader), 0);
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(run_quivet({"--image", img, "ls"}).out, "f              800\n");
  // scratch, its removal, f, n, and the rename over f as one commit.
  EXPECT_EQ(generation_of(img), 5);
}

// A stored name outside the rules is mended by renaming it.
TEST_F(MountTest, ARenameMendsAStoredNameOutsideTheRules) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "..", ROOT_ID, 5, pattern(10, 1));
  f.file(f.a, 1, std::string("\x01x", 2), ROOT_ID, 6, pattern(20, 2));
  f.dir(f.a, 2, "x/y", ROOT_ID);
  f.file(f.a, 3, ".", 3, 8, pattern(40, 4));
  f.b = f.a;
  f.seal();
  const std::string img = dir.file("crafted.kvd");
  write_bytes(img, f.bytes());
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  const std::pair<const char*, const char*> renames[] = {
      {"\\x2e\\x2e", "dots"}, {"\\x01x", "ctrl"}, {"x\\x2fy", "xy"}, {"xy/\\x2e", "xy/dot"}};
  for (const auto& [from, to] : renames) {
    EXPECT_EQ(rename(m.path(from).c_str(), m.path(to).c_str()), 0) << from << ": " << std::strerror(errno);
  }
  EXPECT_EQ(names_in(m.dir()), (std::set<std::string>{"dots", "ctrl", "xy"}));
  EXPECT_EQ(read_bytes(m.path("dots")), pattern(10, 1));
  EXPECT_EQ(read_bytes(m.path("xy/dot")), pattern(40, 4));
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(sorted_lines(run_quivet({"--image", img, "ls"}).out),
            "ctrl            20\ndots            10\nxy          /\n");
  EXPECT_EQ(run_quivet({"--image", img, "verify"}).status, 0);
}

// ----- A killed daemon -----

constexpr int KILL_NAMES = 4;

// What the copy loop of round r writes in its step k: its name and bytes
// (letters, so that a shell's printf can write them too).
std::string step_name(uint32_t k) { return "f" + std::to_string(k % KILL_NAMES); }
std::vector<uint8_t> step_bytes(int round, uint32_t k) {
  const size_t size = (static_cast<size_t>(round) * 613 + k * 977) % 3100;
  std::vector<uint8_t> bytes = pattern(size, static_cast<uint8_t>(round * 7 + k), static_cast<uint8_t>(k));
  for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + b % 26);
  return bytes;
}

// Runs command with sh: whether it returned 0.
bool shell_ok(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The copy loop, in a child process: each step replaces one file, written
// in place, under a temporary name renamed over it, by a shell builtin's
// redirect or by a command's, and reports its number on fd once the close,
// the rename or the shell has returned. The bytes for the shell are in
// the local file source.
[[noreturn]] void copy_loop(const MountProcess& m, int round, const std::string& source, int fd) {
  for (uint32_t k = 0;; ++k) {
    const std::string target = m.path(step_name(k));
    const std::vector<uint8_t> bytes = step_bytes(round, k);
    bool done = false;
    switch ((k + k / KILL_NAMES) % 4) {  // each name meets every kind of writer
      case 0: done = write_file(target, bytes, 1024) == 0; break;
      case 1:
        done = write_file(m.path("tmp"), bytes, 1024) == 0 &&
               rename(m.path("tmp").c_str(), target.c_str()) == 0;
        break;
      case 2:
        write_bytes(source, bytes);
        done = shell_ok("printf '%s' \"$(cat " + source + ")\" > " + target);
        break;
      default:
        write_bytes(source, bytes);
        done = shell_ok("cat " + source + " > " + target);
        break;
    }
    if (!done || write(fd, &k, sizeof k) != sizeof k) _exit(1);
  }
}

// SIGKILL of the daemon at seeded random points of a copy loop, round after
// round on the same image: after each, the medium mounts and verifies, and
// every file whose close (or shell) returned before the kill holds that
// version or a later one that was under way, whole.
TEST_F(MountTest, KilledDaemonLosesOnlyFilesNotYetClosed) {
  const std::string img = image(64);
  std::mt19937 rng(20261222);
  std::map<std::string, std::vector<uint8_t>> held;  // what each name held after the last round
  int acknowledged = 0, in_flight_landed = 0, in_flight_lost = 0;
  constexpr int ROUNDS = 30;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    MountProcess m({"--image", img}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    const pid_t writer = fork();
    if (writer == 0) {
      setpgid(0, 0);  // its shells go with it
      close(pipe_fds[0]);
      copy_loop(m, round, dir.file("source"), pipe_fds[1]);
    }
    setpgid(writer, writer);
    close(pipe_fds[1]);
    const long delay_us = std::uniform_int_distribution<long>(0, 100000)(rng);
    usleep(static_cast<useconds_t>(delay_us));
    int wstatus = 0;
    EXPECT_EQ(waitpid(writer, &wstatus, WNOHANG), 0) << "the copy loop stopped by itself";
    // Stopped first: with the folder gone, its next step would land in the
    // bare mount point and still be acknowledged.
    kill(-writer, SIGSTOP);
    m.signal(SIGKILL);
    kill(-writer, SIGKILL);
    waitpid(writer, &wstatus, 0);
    std::vector<uint32_t> closed;
    for (uint32_t k = 0; read(pipe_fds[0], &k, sizeof k) == sizeof k;) closed.push_back(k);
    close(pipe_fds[0]);
    acknowledged += static_cast<int>(closed.size());

    // The medium as a later run of quivet finds it, read in process.
    const VolState state = vol_state_of(read_bytes(img));
    ASSERT_EQ(state.mount, VOL_OK);
    ASSERT_EQ(state.verify, VOL_OK);
    std::map<std::string, std::vector<uint8_t>> now;
    for (const VisibleEntry& e : state.tree) {
      ASSERT_EQ(e.read, VOL_OK) << e.path;
      now[e.path.substr(1)] = e.bytes;
    }
    // The step under way at the kill may or may not have reached the medium.
    const auto under_way = static_cast<uint32_t>(closed.size());
    for (int n = 0; n < KILL_NAMES; ++n) {
      const std::string name = "f" + std::to_string(n);
      std::vector<std::vector<uint8_t>> allowed;
      int last = -1;
      for (uint32_t k = 0; k < closed.size(); ++k) {
        if (step_name(k) == name) last = static_cast<int>(k);
      }
      if (last < 0 && held.count(name) != 0) allowed.push_back(held[name]);
      if (last >= 0) allowed.push_back(step_bytes(round, static_cast<uint32_t>(last)));
      if (step_name(under_way) == name) allowed.push_back(step_bytes(round, under_way));
      if (now.count(name) == 0) {
        EXPECT_TRUE(last < 0 && held.count(name) == 0) << name << " lost";
        continue;
      }
      const std::vector<uint8_t>& got = now[name];
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), got), allowed.end())
          << name << " holds " << got.size() << " bytes that no allowed version has";
      if (step_name(under_way) == name) {
        (got == step_bytes(round, under_way) ? in_flight_landed : in_flight_lost) += 1;
      }
      held[name] = got;
    }
  }
  const RunResult verify = run_quivet({"--image", img, "verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  std::printf("[ figures  ] %d rounds, %d closes acknowledged before the kill; the step under "
              "way landed %d times, was lost %d times\n",
              ROUNDS, acknowledged, in_flight_landed, in_flight_lost);
  EXPECT_GT(acknowledged, ROUNDS);  // the kills fell among the commits, not before them
}

// ----- Read-only, the lock, stored names, bad data -----

TEST_F(MountTest, ReadOnlyRefusesWritesAndTheMediumIsInUse) {
  const std::string img = image(16);
  write_bytes(dir.file("x"), pattern(500));
  ASSERT_EQ(run_quivet({"--image", img, "put", dir.file("x"), "/x"}).status, 0);
  ASSERT_EQ(run_quivet({"--image", img, "mkdir", "/d"}).status, 0);
  const std::vector<uint8_t> before = read_bytes(img);
  MountProcess m({"--image", img, "-o", "ro"}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  EXPECT_EQ(read_bytes(m.path("x")), pattern(500));
  struct stat st {};
  ASSERT_EQ(stat(m.path("x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0444);
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_EQ(stat(m.path("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
  EXPECT_EQ(st.st_nlink, 2u);
  ASSERT_EQ(stat(m.dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 3u);  // the root holds one subdirectory
  const auto err = [](long rc) { return rc < 0 ? errno : 0; };
  EXPECT_EQ(err(open(m.path("x").c_str(), O_WRONLY)), EROFS);
  EXPECT_EQ(err(open(m.path("y").c_str(), O_WRONLY | O_CREAT, 0644)), EROFS);
  EXPECT_EQ(err(mkdir(m.path("e").c_str(), 0755)), EROFS);
  EXPECT_EQ(err(unlink(m.path("x").c_str())), EROFS);
  EXPECT_EQ(err(rename(m.path("x").c_str(), m.path("z").c_str())), EROFS);
  EXPECT_EQ(err(truncate(m.path("x").c_str(), 0)), EROFS);

  const RunResult other = run_quivet({"--image", img, "ls"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "quivet: " + img + " is in use by another process\n");
  const RunResult second = run_program(QUIVET_MOUNT_BIN, {"-f", "--image", img, dir.file("mnt2")});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "quivet-mount: " + img + " is in use by another process\n");
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(read_bytes(img), before);
}

// Stored names no program could type: each shows escaped, and the shown
// name finds it again to read and to remove.
TEST_F(MountTest, CraftedNamesShowEscapedAndCanBeReadAndRemoved) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "..", ROOT_ID, 5, pattern(10, 1));
  f.file(f.a, 1, std::string("\x01x", 2), ROOT_ID, 6, pattern(20, 2));
  f.file(f.a, 2, "a\\b", ROOT_ID, 7, pattern(30, 3));
  f.dir(f.a, 3, "x/y", ROOT_ID);
  f.file(f.a, 4, ".", 4, 8, pattern(40, 4));
  f.file(f.a, 5, "thirteen13chr", 4, 9, pattern(50, 5));
  f.b = f.a;
  f.seal();
  const std::string img = dir.file("crafted.kvd");
  write_bytes(img, f.bytes());
  MountProcess m({"--image", img}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  EXPECT_EQ(names_in(m.dir()),
            (std::set<std::string>{"\\x2e\\x2e", "\\x01x", "a\\x5cb", "x\\x2fy"}));
  EXPECT_EQ(names_in(m.path("x\\x2fy")), (std::set<std::string>{"\\x2e", "thirteen13chr"}));
  EXPECT_EQ(read_bytes(m.path("\\x2e\\x2e")), pattern(10, 1));
  EXPECT_EQ(read_bytes(m.path("\\x01x")), pattern(20, 2));
  EXPECT_EQ(read_bytes(m.path("a\\x5cb")), pattern(30, 3));
  EXPECT_EQ(read_bytes(m.path("x\\x2fy/\\x2e")), pattern(40, 4));
  EXPECT_EQ(read_bytes(m.path("x\\x2fy/thirteen13chr")), pattern(50, 5));
  // Only the shown form finds an entry: no other spelling of the same bytes.
  for (const char* other : {"\\x2E\\x2E", "\\x61\\x5cb", "\\x01\\x78", "a\\b"}) {
    struct stat st {};
    EXPECT_EQ(stat(m.path(other).c_str(), &st), -1) << other;
    EXPECT_EQ(errno, ENOENT) << other;
  }
  for (const char* shown : {"\\x2e\\x2e", "\\x01x", "a\\x5cb", "x\\x2fy/\\x2e", "x\\x2fy/thirteen13chr"}) {
    EXPECT_EQ(unlink(m.path(shown).c_str()), 0) << shown;
  }
  EXPECT_EQ(rmdir(m.path("x\\x2fy").c_str()), 0);
  EXPECT_EQ(names_in(m.dir()), std::set<std::string>{});
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(run_quivet({"--image", img, "ls"}).out, "");
  EXPECT_EQ(generation_of(img), 6);
}

TEST_F(MountTest, BadChecksumFailsTheOpenWithEioAndIsLogged) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "good", ROOT_ID, 5, pattern(300));
  f.file(f.a, 1, "bad", ROOT_ID, 7, pattern(300)).checksum ^= 0x100;
  f.b = f.a;
  f.seal();
  const std::string img = dir.file("bad.kvd");
  write_bytes(img, f.bytes());
  MountProcess m({"--image", img}, dir.file("mnt"), false, dir.file("log"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  errno = 0;
  EXPECT_EQ(open(m.path("bad").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(read_bytes(m.path("good")), pattern(300));
  struct stat st {};
  ASSERT_EQ(stat(m.path("bad").c_str(), &st), 0);  // it is listed, with its size
  EXPECT_EQ(st.st_size, 300);
  EXPECT_EQ(m.unmount(), 0);
  const std::vector<uint8_t> log = read_bytes(dir.file("log"));
  EXPECT_EQ(std::string(log.begin(), log.end()), "quivet-mount: bad: file checksum mismatch\n");
}

// A bridge protocol error reaches the daemon's log, with the open it failed.
TEST_F(MountTest, BridgeErrorsReachTheLog) {
  const std::string img = image(16);
  write_bytes(dir.file("f"), pattern(700));
  ASSERT_EQ(run_quivet({"--image", img, "put", dir.file("f"), "/f"}).status, 0);
  size_t opening = 0;
  {
    SimProcess sim(dir.path(), img, {"--log", dir.file("count.log")});
    ASSERT_TRUE(sim.running());
    ASSERT_EQ(run_quivet({"--device", sim.device(), "info"}).status, 0);
    opening = requests(dir.file("count.log")).size();
  }
  // The first request after the mount is the read of f at its open.
  SimProcess sim(dir.path(), img, {"--fault", "crc@" + std::to_string(opening + 1)});
  ASSERT_TRUE(sim.running());
  {
    MountProcess m({"--device", sim.device()}, dir.file("mnt"), false, dir.file("log"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    errno = 0;
    EXPECT_EQ(open(m.path("f").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(read_bytes(m.path("f")), pattern(700));  // the next open reads it whole
    EXPECT_EQ(m.unmount(), 0);
  }
  const std::vector<uint8_t> log = read_bytes(dir.file("log"));
  EXPECT_EQ(std::string(log.begin(), log.end()),
            "quivet-mount: " + sim.device() +
                ": CRC mismatch in bridge response\nquivet-mount: f: I/O error\n");
}

// A signal that ends the daemon in the foreground says how many files it
// commits before the program exits, and each file's outcome follows; with
// nothing to commit it says nothing.
TEST_F(MountTest, ASignalSaysHowManyFilesItCommitsBeforeExit) {
  struct Case {
    int sig;
    std::vector<std::string> held;  // open with changes when the signal comes
    std::string first;              // the signal's line
  };
  const std::string img = image(16);
  const Case cases[] = {
      {SIGINT, {"f"}, "committing 1 file before exit"},
      {SIGHUP, {"f", "d/g"}, "committing 2 files before exit"},
      {SIGTERM, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    std::remove(dir.file("log").c_str());
    std::vector<int> fds;
    {
      MountProcess m({"--image", img}, dir.file("mnt"), false, dir.file("log"));
      ASSERT_TRUE(m.mounted()) << m.failure();
      mkdir(m.path("d").c_str(), 0755);
      for (const std::string& name : c.held) {
        fds.push_back(open(m.path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        ASSERT_GE(fds.back(), 0) << name;
        ASSERT_EQ(write(fds.back(), name.data(), name.size()), static_cast<ssize_t>(name.size()));
      }
      EXPECT_EQ(m.signal(c.sig), 0);
    }
    for (const int fd : fds) close(fd);
    std::string want = c.first.empty() ? "" : "quivet-mount: " + img + ": " + c.first + "\n";
    for (const std::string& name : c.held) want += "quivet-mount: " + name + ": committed at unmount\n";
    const std::vector<uint8_t> log = read_bytes(dir.file("log"));
    EXPECT_EQ(std::string(log.begin(), log.end()), want);
  }
}

// The line comes when the signal does, not once the operation under way
// ends: here an open that reads the head again from a stopped bridge,
// which answers only once it goes on. (An open file, not a listing: FUSE
// itself keeps a listing's handle, and loses it when its loop ends first.)
TEST_F(MountTest, ASignalsLineComesWhileTheOperationUnderWayWaits) {
  const std::string img = image(16);
  SimProcess sim(dir.path(), img);
  ASSERT_TRUE(sim.running());
  const std::string line = "quivet-mount: " + sim.device() + ": committing 1 file before exit\n";
  const std::string log_file = dir.file("log");
  const auto log = [&] {
    const std::vector<uint8_t> bytes = read_bytes(log_file);
    return std::string(bytes.begin(), bytes.end());
  };
  MountProcess m({"--device", sim.device()}, dir.file("mnt"), false, log_file);
  ASSERT_TRUE(m.mounted()) << m.failure();
  const int fd = open(m.path("held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  ASSERT_EQ(write_file(m.path("read"), pattern(300)), 0);
  // A second without an exchange: the open reads the head again.
  usleep(1100000);
  sim.signal(SIGSTOP);
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    const int r = open(m.path("read").c_str(), O_RDONLY | O_CLOEXEC);
    opened = true;
    if (r >= 0) close(r);
  });
  usleep(500000);  // the open reaches the daemon, which waits for the bridge
  kill(m.daemon_pid(), SIGTERM);
  bool seen = false;
  for (int waited = 0; waited < 2500 && !seen; waited += 10) {
    seen = log().find(line) != std::string::npos;
    if (!seen) usleep(10000);
  }
  const bool open_waited = !opened;
  sim.signal(SIGCONT);
  EXPECT_TRUE(seen) << log();
  EXPECT_TRUE(open_waited) << "the bridge answered the open before the signal's line came";
  EXPECT_EQ(m.wait_end(), 0);
  opener.join();
  close(fd);
  EXPECT_EQ(log(), line + "quivet-mount: held: committed at unmount\n");
}

// A commit whose last metadata write reached the cartridge but whose answer
// was spoiled fails at close with EIO; the folder then shows what the
// cartridge really holds, and the next change builds on it rather than on
// the state before: no block of the landed file is reused.
TEST_F(MountTest, AFailedCommitThatLandedIsWhatTheFolderShows) {
  const std::string img = image(16);
  write_bytes(dir.file("a"), pattern(600, 3));
  // Where that write falls: the last write to a metadata copy of a put of a,
  // counted from the start of the emulator (the open and mount included).
  size_t fault = 0;
  {
    write_bytes(dir.file("dry.kvd"), read_bytes(img));
    SimProcess sim(dir.path(), dir.file("dry.kvd"), {"--log", dir.file("dry.log")});
    ASSERT_TRUE(sim.running());
    ASSERT_EQ(run_quivet({"--device", sim.device(), "put", dir.file("a"), "/a"}).status, 0);
    const std::vector<std::string> log = requests(dir.file("dry.log"));
    for (size_t i = 0; i < log.size(); ++i) {
      std::istringstream r(log[i]);
      std::string command, address;
      r >> command >> address;
      const unsigned long at = std::stoul(address, nullptr, 16);
      if (command == "0x11" && at >= META_A_OFFSET && at < META_B_OFFSET + META_BYTES) {
        fault = i + 1;
      }
    }
    ASSERT_GT(fault, 0u);
    // The folder reads the head again at the create, a second after its
    // last exchange (waited for below), and before the first write of the
    // change: two requests each at a max_transfer of 1024.
    fault += 4;
  }
  SimProcess sim(dir.path(), img, {"--fault", "sequence@" + std::to_string(fault)});
  ASSERT_TRUE(sim.running());
  {
    MountProcess m({"--device", sim.device()}, dir.file("mnt"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    usleep(1100000);
    EXPECT_EQ(write_file(m.path("a"), pattern(600, 3)), EIO);
    EXPECT_EQ(names_in(m.dir()), std::set<std::string>{"a"});
    EXPECT_EQ(read_bytes(m.path("a")), pattern(600, 3));
    EXPECT_EQ(write_file(m.path("b"), pattern(900, 5)), 0);
    EXPECT_EQ(m.unmount(), 0);
  }
  // The head found after the failure is taken as it is: no swap.
  const std::vector<uint8_t> log = read_bytes(dir.file("mnt.log"));
  EXPECT_EQ(std::string(log.begin(), log.end()).find("the medium changed"), std::string::npos);
  sim.stop();
  const VolState state = vol_state_of(read_bytes(img));
  ASSERT_EQ(state.mount, VOL_OK);
  EXPECT_EQ(state.verify, VOL_OK);
  ASSERT_EQ(state.tree.size(), 2u);
  EXPECT_EQ(state.tree[0].bytes, pattern(600, 3));
  EXPECT_EQ(state.tree[1].bytes, pattern(900, 5));
}

// Started with its standard streams closed, the daemon still writes the
// medium, not /dev/null: the image does not take a number of a stream.
TEST_F(MountTest, ClosedStandardStreamsDoNotTakeTheMedium) {
  const std::string img = image(16);
  fs::create_directories(dir.file("mnt"));
  const std::string mnt = fs::canonical(dir.file("mnt")).string();
  UnmountGuard guard(mnt);  // should this test die with the daemon running
  // Without the test's session bus, as MountProcess starts its daemons.
  fs::create_directories(dir.file("runtime"));
  const RunResult start = sh("env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" +
                             dir.file("runtime") + " " + QUIVET_MOUNT_BIN + " --image " + img +
                             " " + mnt + " <&- >&- 2>&-");
  ASSERT_EQ(start.status, 0);
  ASSERT_TRUE(is_mount_point(mnt));
  EXPECT_EQ(write_file(mnt + "/kept", pattern(700)), 0);
  EXPECT_EQ(sh("fusermount3 -u " + mnt).status, 0);
  const RunResult ls = ls_once_free(img);
  EXPECT_EQ(ls.out, "kept           700\n");
}

// A read-only folder serves an image on a read-only file system; a
// writable one is refused there with the opener's message.
TEST_F(MountTest, ReadOnlyImageMountsReadOnly) {
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
  ScratchMount ro(dir.file("ro"), 65536);
  if (!ro.mounted()) GTEST_SKIP() << ro.why_not();
  write_bytes(dir.file("ro/card.kvd"), sample_tree().bytes());
  ASSERT_EQ(ro.make_read_only(), 0);
  const std::string img = dir.file("ro/card.kvd");
  const RunResult rw = run_program(QUIVET_MOUNT_BIN, {"-f", "--image", img, dir.file("mnt")});
  EXPECT_EQ(rw.status, 1);
  EXPECT_EQ(rw.err, "quivet-mount: cannot open image '" + img + "': Read-only file system\n");
  MountProcess m({"--image", img, "-o", "ro"}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  EXPECT_EQ(read_bytes(m.path("two")), pattern(700, 3));
  EXPECT_EQ(read_bytes(m.path("sub/inner")), pattern(5));
  EXPECT_EQ(names_in(m.dir()), (std::set<std::string>{"one", "sub", "empty", "two"}));
  EXPECT_EQ(m.unmount(), 0);
}

// An immutable image (no one may open it for writing, root included) mounts
// read-only as well; a writable folder is refused with the opener's message.
TEST_F(MountTest, ImmutableImageMountsReadOnly) {
  const std::string img = dir.file("card.kvd");
  write_bytes(img, sample_tree().bytes());
  const ImmutableFile frozen(img);
  if (!frozen.set()) GTEST_SKIP() << frozen.why_not();
  const RunResult rw = run_program(QUIVET_MOUNT_BIN, {"-f", "--image", img, dir.file("mnt")});
  EXPECT_EQ(rw.status, 1);
  EXPECT_EQ(rw.err, "quivet-mount: cannot open image '" + img + "': Operation not permitted\n");
  MountProcess m({"--image", img, "-o", "ro"}, dir.file("mnt"));
  ASSERT_TRUE(m.mounted()) << m.failure();
  EXPECT_EQ(read_bytes(m.path("two")), pattern(700, 3));
  EXPECT_EQ(names_in(m.dir()), (std::set<std::string>{"one", "sub", "empty", "two"}));
  EXPECT_EQ(m.unmount(), 0);
  EXPECT_EQ(read_bytes(img), sample_tree().bytes());
}

// Without -f the program returns once the folder is mounted; the daemon it
// leaves holds the medium until the folder is unmounted.
TEST_F(MountTest, InTheBackgroundUntilUnmounted) {
  const std::string img = image(16);
  MountProcess m({"--image", img}, dir.file("mnt"), true);
  ASSERT_TRUE(m.mounted()) << m.failure();
  ASSERT_EQ(write_file(m.path("bg"), pattern(100)), 0);
  EXPECT_EQ(run_quivet({"--image", img, "ls"}).status, 1);
  EXPECT_EQ(m.unmount(), 0);
  const RunResult ls = ls_once_free(img);
  EXPECT_EQ(ls.out, "bg             100\n");
}

// ----- Starting: these need the program, not FUSE -----

#ifdef QUIVET_MOUNT_BIN
RunResult run_mount(const std::vector<std::string>& args) {
  return run_program(QUIVET_MOUNT_BIN, args);
}

TEST(MountStart, HelpAndVersion) {
  const RunResult help = run_mount({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("quivet-mount ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Usage: quivet-mount [--device DEVICE | --image FILE] [-o OPTIONS] "
                          "[-f] [-d] MOUNTPOINT\n"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
  // -h is --help, alone or among other arguments, and mounts nothing.
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, {"--image", dir.file("x.kvd"), "-h", dir.file("mnt")}}) {
    const RunResult short_help = run_mount(args);
    EXPECT_EQ(short_help.status, 0) << testing::PrintToString(args);
    EXPECT_EQ(short_help.out, help.out) << testing::PrintToString(args);
    EXPECT_EQ(short_help.err, "") << testing::PrintToString(args);
  }
  EXPECT_NE(help.out.find("\n  --help, -h "), std::string::npos) << help.out;
  EXPECT_FALSE(file_exists(dir.file("x.kvd")));
  const RunResult version = run_mount({"--image", "x", "--version", "mnt"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quivet-mount 0.", 0), 0u) << version.out;
}

// A usage error opens nothing and says why in one line.
TEST(MountStart, UsageErrorsGiveOneLineAndStatusTwo) {
  TempDir dir;
  const std::vector<std::string> cases[] = {
      {},
      {"--image"},
      {"--image", dir.file("x.kvd")},
      {"--bogus", "mnt"},
      {"-x", "mnt"},
      {"a", "b"},
      {"--image", dir.file("x.kvd"), "-o", "no_such_option", dir.file("mnt")},
  };
  for (const auto& args : cases) {
    const RunResult r = run_mount(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(file_exists(dir.file("x.kvd")));
}

// The volume is mounted before the folder: a medium that does not mount, or
// does not open, ends the run with its message and mounts nothing.
TEST(MountStart, AMediumThatDoesNotMountMountsNothing) {
  TempDir dir;
  write_bytes(dir.file("zero.kvd"), std::vector<uint8_t>(8192, 0));
  write_bytes(dir.file("short.kvd"), std::vector<uint8_t>(1000, 0));
  // A whole head, but only part of the volume it describes.
  std::vector<uint8_t> cut = Fixture::formatted(16).bytes();
  cut.resize(8192);
  write_bytes(dir.file("cut.kvd"), cut);
  Fixture f = Fixture::formatted(8);
  f.a.magic[0] = 'X';
  f.b.magic[0] = 'X';
  write_bytes(dir.file("corrupt.kvd"), f.bytes());
  fs::create_directories(dir.file("mnt"));
  const std::string mnt = fs::canonical(dir.file("mnt")).string();
  const std::pair<std::string, std::string> cases[] = {
      {"zero.kvd", "quivet-mount: " + dir.file("zero.kvd") + ": not an FTV2 volume\n"},
      {"corrupt.kvd", "quivet-mount: " + dir.file("corrupt.kvd") + ": corrupt FTV2 metadata\n"},
      {"short.kvd", "quivet-mount: " + dir.file("short.kvd") +
                        " is too short to be a cartridge image (1000 bytes)\n"},
      {"cut.kvd", "quivet-mount: " + dir.file("cut.kvd") +
                      " is too short to be a cartridge image (8192 bytes)\n"},
      {"missing.kvd", "quivet-mount: cannot open image '" + dir.file("missing.kvd") +
                          "': No such file or directory\n"},
  };
  for (const auto& [image, message] : cases) {
    const RunResult r = run_mount({"-f", "--image", dir.file(image), mnt});
    EXPECT_EQ(r.status, 1) << image;
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(is_mount_point(mnt));
  }
  EXPECT_FALSE(file_exists(dir.file("missing.kvd")));
  const RunResult bridge = run_mount({"--device", dir.file("no-such-tty"), mnt});
  EXPECT_EQ(bridge.status, 1);
  EXPECT_EQ(bridge.err, "quivet-mount: cannot open " + dir.file("no-such-tty") +
                            ": No such file or directory\n");
}

// The bridge's own lines name the program that met them, as the folder's do.
TEST(MountStart, ABridgeOfAnotherProtocolIsRefusedInTheProgramsName) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), Fixture::formatted(8).bytes());
  SimProcess sim(dir.path(), dir.file("c.kvd"), {"--protocol", "2"});
  ASSERT_TRUE(sim.running());
  const RunResult r = run_mount({"-f", "--device", sim.device(), dir.file("mnt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet-mount: incompatible bridge protocol version\n");
}
#endif

}  // namespace
