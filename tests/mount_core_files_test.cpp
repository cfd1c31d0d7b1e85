// The folder's logic in-process: open files, their commits and limits,
// inode numbers, long names, and a bridge unplugged and plugged in again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_mount.h"
#include "tests/support/run.h"
#include "tests/support/sim_thread.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> file_on(const std::vector<uint8_t>& medium, const std::string& path) {
  for (const VisibleEntry& e : vol_state_of(medium).tree) {
    if (e.path == path) return e.bytes;
  }
  return {};
}

// The kernel writes a mapping back when it is unmapped, after the flush of
// the descriptor's close: the last release commits those bytes.
TEST(MountCoreFiles, AMappingWrittenBackAfterTheLastFlushIsCommittedAtRelease) {
  MemMount m(formatted_medium(16));
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(mount_write_all(m.fs(), "/mapped", pattern(5000, 3)), 0);
  uint64_t fh = 0;
  ASSERT_EQ(mount_open(m.fs(), "/mapped", O_RDWR, &fh), 0);
  ASSERT_EQ(mount_flush(m.fs(), fh), 0);  // close(fd) with the mapping still there
  const std::vector<uint8_t> later = pattern(5000, 9, 4);
  ASSERT_EQ(mount_write(m.fs(), fh, reinterpret_cast<const char*>(later.data()), later.size(), 0),
            5000);
  EXPECT_EQ(file_on(m.medium.bytes, "/mapped"), pattern(5000, 3));
  EXPECT_EQ(mount_release(m.fs(), fh), 0);  // munmap
  EXPECT_EQ(file_on(m.medium.bytes, "/mapped"), later);
}

// A close whose commit failed (the medium refused its first write) tells
// cp so; the last release commits the file again, and when that stores it
// the log says so, naming the file by its path in the folder: cp said the
// file was not stored, and it is.
TEST(MountCoreFiles, AReleaseThatStoresWhatItsCloseFailedToIsLogged) {
  MemMount m(formatted_medium(16));
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(mount_mkdir(m.fs(), "/d"), 0);
  const std::vector<uint8_t> data = pattern(3000, 5);
  const Captured c = capture_run([&] {
    uint64_t fh = 0;
    if (mount_create(m.fs(), "/d/f", O_WRONLY | O_CREAT, &fh) != 0) return 1;
    if (mount_write(m.fs(), fh, reinterpret_cast<const char*>(data.data()), data.size(), 0) !=
        static_cast<int>(data.size())) {
      return 2;
    }
    m.medium.fail_write = m.medium.writes + 1;
    EXPECT_EQ(mount_flush(m.fs(), fh), -EIO);
    EXPECT_TRUE(file_on(m.medium.bytes, "/d/f").empty());
    EXPECT_EQ(mount_release(m.fs(), fh), 0);
    // A close that succeeds leaves its release nothing to say.
    return mount_write_all(m.fs(), "/d/g", data);
  });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "quivet-mount: d/f: committed at last close after an earlier failure\n");
  EXPECT_EQ(file_on(m.medium.bytes, "/d/f"), data);
  EXPECT_EQ(file_on(m.medium.bytes, "/d/g"), data);
}

// The size limit and the room: a write past 64256 bytes is EFBIG, one that
// no commit could store is ENOSPC at once, and the file keeps what the
// medium held; a truncation to exactly the limit is a size like any other.
TEST(MountCoreFiles, LimitsAreRefusedWhereTheProgramSeesThem) {
  MemMount m(formatted_medium(64));
  ASSERT_EQ(m.started(), 0);
  uint64_t fh = 0;
  ASSERT_EQ(mount_create(m.fs(), "/f", O_WRONLY | O_CREAT, &fh), 0);
  EXPECT_EQ(mount_truncate(m.fs(), nullptr, fh, FILE_MAX), 0);
  struct stat st {};
  ASSERT_EQ(mount_getattr(m.fs(), nullptr, fh, &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(FILE_MAX));
  EXPECT_EQ(mount_truncate(m.fs(), nullptr, fh, FILE_MAX + 1), -EFBIG);
  EXPECT_EQ(mount_write(m.fs(), fh, "x", 1, FILE_MAX), -EFBIG);
  // The last byte of the limit is a write like any other.
  EXPECT_EQ(mount_write(m.fs(), fh, "xy", 2, FILE_MAX - 1), 1);
  EXPECT_EQ(mount_release(m.fs(), fh), 0);
  EXPECT_EQ(file_on(m.medium.bytes, "/f").size(), FILE_MAX);
  // The whole data area is taken: a second file has no block, and a
  // rewrite of the first no room beside it.
  EXPECT_EQ(mount_create(m.fs(), "/g", O_WRONLY | O_CREAT, &fh), -ENOSPC);
  ASSERT_EQ(mount_open(m.fs(), "/f", O_WRONLY, &fh), 0);
  EXPECT_EQ(mount_write(m.fs(), fh, "z", 1, 0), -ENOSPC);
  EXPECT_EQ(mount_flush(m.fs(), fh), -ENOSPC);
  EXPECT_EQ(mount_release(m.fs(), fh), 0);
  const std::vector<uint8_t> kept = file_on(m.medium.bytes, "/f");
  EXPECT_EQ(kept.size(), FILE_MAX);
  EXPECT_EQ(kept.back(), 'x');
}

// The end of the mount with files still open (FUSE may end before their
// last release reaches the folder): a version refused for room, which its
// program heard of at its write, is logged but is no failure of the end; a
// change that the end fails to store is.
TEST(MountCoreFiles, TheEndCountsALostChangeButNotARefusedVersion) {
  const std::vector<uint8_t> data = pattern(3000, 7);
  for (const bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "a change lost at the end" : "a refused version only");
    MemMount m(formatted_medium(8));
    ASSERT_EQ(m.started(), 0);
    ASSERT_EQ(mount_write_all(m.fs(), "/f", data), 0);
    const Captured c = capture_run([&] {
      uint64_t fh = 0;
      if (mount_open(m.fs(), "/f", O_WRONLY, &fh) != 0) return 2;
      // Two versions of 20000 bytes never fit an 8 KiB volume.
      EXPECT_EQ(mount_write(m.fs(), fh, "z", 1, 20000), -ENOSPC);
      if (lost) {
        uint64_t g = 0;
        if (mount_create(m.fs(), "/g", O_WRONLY | O_CREAT, &g) != 0) return 3;
        if (mount_write(m.fs(), g, "g", 1, 0) != 1) return 4;
        m.medium.fail_write = m.medium.writes + 1;
      }
      return mount_unmount(m.fs());
    });
    EXPECT_EQ(c.status, lost ? -1 : 0);
    EXPECT_NE(c.err.find("quivet-mount: f: not committed: No space left on device\n"),
              std::string::npos)
        << c.err;
    EXPECT_EQ(file_on(m.medium.bytes, "/f"), data);
  }
}

// A read-only folder refuses every open that could write, and the medium
// keeps every byte.
TEST(MountCoreFiles, AReadOnlyFolderRefusesWritableOpens) {
  const std::vector<uint8_t> start = used_medium();
  MemMount m(start, true);
  ASSERT_EQ(m.started(), 0);
  uint64_t fh = 0;
  for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC, O_WRONLY | O_APPEND}) {
    EXPECT_EQ(mount_open(m.fs(), "/b.bin", flags, &fh), -EROFS) << flags;
  }
  EXPECT_EQ(mount_create(m.fs(), "/n", O_WRONLY | O_CREAT, &fh), -EROFS);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), -EROFS);
  EXPECT_EQ(mount_read_all(m.fs(), "/b.bin").size(), 700u);
  EXPECT_EQ(m.medium.bytes, start);
}

// Inode numbers stay with an entry while it lives, and stat, fstat and
// the listing agree on them.
TEST(MountCoreInodes, AnEntryKeepsItsNumberForItsLife) {
  MemMount m(used_medium());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  const uint64_t b = mount_ino(fs, "/b.bin");
  ASSERT_NE(b, 0u);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(mount_ino(fs, "/b.bin"), b);
  ASSERT_EQ(mount_write_all(fs, "/b.bin", pattern(900)), 0);
  EXPECT_EQ(mount_ino(fs, "/b.bin"), b) << "a rewrite";
  ASSERT_EQ(mount_rename(fs, "/b.bin", "/docs/moved", 0), 0);
  EXPECT_EQ(mount_ino(fs, "/docs/moved"), b) << "a rename";
  uint64_t fh = 0;
  ASSERT_EQ(mount_open(fs, "/docs/moved", O_RDONLY, &fh), 0);
  struct stat st {};
  ASSERT_EQ(mount_getattr(fs, nullptr, fh, &st), 0);
  EXPECT_EQ(st.st_ino, b) << "fstat";
  ASSERT_EQ(mount_release(fs, fh), 0);

  // A new file: the number of its creation through its first commit.
  ASSERT_EQ(mount_create(fs, "/n", O_WRONLY | O_CREAT, &fh), 0);
  const uint64_t n = mount_ino(fs, "/n");
  ASSERT_NE(n, 0u);
  ASSERT_EQ(mount_write(fs, fh, "hi", 2, 0), 2);
  ASSERT_EQ(mount_release(fs, fh), 0);
  EXPECT_EQ(mount_ino(fs, "/n"), n);

  // Unlinked while open: FUSE moves it to a hidden name; it keeps its number,
  // and no file made afterwards takes it.
  ASSERT_EQ(mount_open(fs, "/n", O_RDONLY, &fh), 0);
  ASSERT_EQ(mount_rename(fs, "/n", "/.fuse_hidden0000000100000001", 0), 0);
  ASSERT_EQ(mount_unlink(fs, "/c"), 0);
  std::set<uint64_t> later;
  for (const char* name : {"/p", "/q", "/r"}) {
    ASSERT_EQ(mount_write_all(fs, name, bytes_of("x")), 0);
    later.insert(mount_ino(fs, name));
  }
  ASSERT_EQ(mount_getattr(fs, nullptr, fh, &st), 0);
  EXPECT_EQ(st.st_ino, n);
  EXPECT_EQ(mount_ino(fs, "/.fuse_hidden0000000100000001"), n);
  EXPECT_EQ(later.count(n) + later.count(b), 0u);
  EXPECT_EQ(later.size(), 3u);
  ASSERT_EQ(mount_release(fs, fh), 0);

  // The listing shows the numbers stat shows.
  uint64_t dir = 0;
  ASSERT_EQ(mount_opendir(fs, "/", &dir), 0);
  std::map<std::string, uint64_t> listed;
  const MountFill fill = [](void* ctx, const char* name, const struct stat* s) {
    (*static_cast<std::map<std::string, uint64_t>*>(ctx))[name] = s->st_ino;
    return true;
  };
  ASSERT_EQ(mount_readdir(fs, dir, fill, &listed), 0);
  ASSERT_GE(listed.size(), 5u);
  for (const auto& [name, ino] : listed) {
    if (name == "..") continue;
    EXPECT_EQ(ino, mount_ino(fs, "/" + (name == "." ? std::string() : name))) << name;
  }
}

// A medium read afresh after a swap is another medium: its entries get
// numbers no entry of the old one had.
TEST(MountCoreInodes, AReloadAfterASwapGivesFreshNumbers) {
  MemMount m(used_medium());
  ASSERT_EQ(m.started(), 0);
  std::set<uint64_t> before;
  for (const char* p : {"/docs", "/docs/a.txt", "/b.bin", "/c", "/empty"}) {
    before.insert(mount_ino(m.fs(), p));
  }
  ASSERT_EQ(before.size(), 5u);
  m.medium.bytes = used_medium();
  m.medium.bytes[META_A_OFFSET + 100] ^= 1;  // another cartridge: same tree, other bytes
  EXPECT_EQ(mount_mkdir(m.fs(), "/x"), -EIO);
  for (const char* p : {"/docs", "/docs/a.txt", "/b.bin", "/c", "/empty"}) {
    EXPECT_EQ(before.count(mount_ino(m.fs(), p)), 0u) << p;
  }
}

// A name longer than any entry may have is ENAMETOOLONG for every call,
// as it is for a new entry.
TEST(MountCoreNames, ANameOverTwelveCharactersIsTooLongWhateverTheCall) {
  MemMount m(used_medium());
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  struct stat st {};
  uint64_t fh = 0;
  const std::string name = "/abcdefghijklm";  // 13 characters
  EXPECT_EQ(mount_getattr(fs, name.c_str(), 0, &st), -ENAMETOOLONG);
  EXPECT_EQ(mount_getattr(fs, (name + "/x").c_str(), 0, &st), -ENAMETOOLONG);
  EXPECT_EQ(mount_open(fs, name.c_str(), O_RDONLY, &fh), -ENAMETOOLONG);
  EXPECT_EQ(mount_create(fs, name.c_str(), O_WRONLY | O_CREAT, &fh), -ENAMETOOLONG);
  EXPECT_EQ(mount_unlink(fs, name.c_str()), -ENAMETOOLONG);
  EXPECT_EQ(mount_rmdir(fs, name.c_str()), -ENAMETOOLONG);
  EXPECT_EQ(mount_mkdir(fs, name.c_str()), -ENAMETOOLONG);
  EXPECT_EQ(mount_rename(fs, name.c_str(), "/y", 0), -ENAMETOOLONG);
  EXPECT_EQ(mount_rename(fs, "/b.bin", name.c_str(), 0), -ENAMETOOLONG);
  EXPECT_EQ(mount_truncate(fs, name.c_str(), 0, 0), -ENAMETOOLONG);
  // Twelve are a name like any other.
  EXPECT_EQ(mount_getattr(fs, "/abcdefghijkl", 0, &st), -ENOENT);
}

// A bridge unplugged while mounted fails every operation with EIO, says so
// once, and serves the same cartridge again when it is back, with the open
// files kept; request numbers go on from where they stopped.
TEST(MountCoreBridge, UnpluggedAndPluggedInAgain) {
  TempDir dir;
  const std::string device = dir.file("bridge");
  auto first = std::make_unique<SimThread>(used_medium());
  first->start();
  ASSERT_EQ(symlink(first->path().c_str(), device.c_str()), 0);
  MountOptions opts{};
  opts.device = device.c_str();
  MemMount m(opts);
  ASSERT_EQ(m.started(), 0);
  uint64_t fh = 0;
  ASSERT_EQ(mount_open(m.fs(), "/b.bin", O_RDWR, &fh), 0);
  ASSERT_EQ(mount_write(m.fs(), fh, "zz", 2, 0), 2);
  // Unplugged: the line hangs up and the device node goes.
  first->join();
  std::vector<uint8_t> cartridge = first->medium;
  const uint32_t last_sequence = first->log.empty() ? 0 : first->log.back().sequence;
  first.reset();
  ASSERT_EQ(unlink(device.c_str()), 0);
  struct stat st {};
  EXPECT_EQ(mount_getattr(m.fs(), "/b.bin", 0, &st), -EIO);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), -EIO);
  EXPECT_EQ(mount_flush(m.fs(), fh), -EIO);
  // Plugged in again, the same cartridge.
  SimThread second(cartridge);
  second.start();
  ASSERT_EQ(symlink(second.path().c_str(), device.c_str()), 0);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), 0);
  EXPECT_EQ(mount_flush(m.fs(), fh), 0);
  EXPECT_EQ(mount_release(m.fs(), fh), 0);
  ASSERT_FALSE(second.log.empty());
  EXPECT_GT(second.log.front().sequence, last_sequence);
  second.join();
  const std::vector<uint8_t> b = file_on(second.medium, "/b.bin");
  ASSERT_EQ(b.size(), 700u);
  EXPECT_EQ(b[0], 'z');
  EXPECT_EQ(file_on(second.medium, "/docs/a.txt").size(), 300u);
}

}  // namespace
