// The folder's logic in-process: when an open file's bytes are read from
// the medium. A writable open that neither truncates nor appends leaves
// them there until a read or a write needs them; that load is made over
// the medium the open checked, or not at all; a damaged file fails before
// any change of it is accepted; and a truncation that no commit could
// store fails at once.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_mount.h"
#include "tests/support/vol_state.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

constexpr size_t F_SIZE = 3000;

// A 16 KiB volume holding /f (F_SIZE bytes) and /a, written through the folder.
std::vector<uint8_t> medium_with(const std::vector<uint8_t>& f) {
  MemMount m(formatted_medium(16));
  EXPECT_EQ(m.started(), 0);
  EXPECT_EQ(mount_write_all(m.fs(), "/f", f), 0);
  EXPECT_EQ(mount_write_all(m.fs(), "/a", bytes_of("a\n")), 0);
  return m.medium.bytes;
}

// Where bytes lie on the medium.
size_t offset_of(const std::vector<uint8_t>& medium, const std::vector<uint8_t>& bytes) {
  const auto at = std::search(medium.begin(), medium.end(), bytes.begin(), bytes.end());
  EXPECT_NE(at, medium.end());
  return static_cast<size_t>(at - medium.begin());
}

// The lengths of the reads the medium answered since *from, which moves on.
std::vector<size_t> reads_since(const MemMedium& m, size_t* from) {
  std::vector<size_t> out(m.read_lens.begin() + static_cast<long>(*from), m.read_lens.end());
  *from = m.read_lens.size();
  return out;
}

const std::vector<size_t> HEAD_READ = {VOL_HEAD_BYTES};

// Each of the calls of a writable open: the open checks the head and reads
// no byte of the file; the first read, or write or truncation that keeps
// bytes, checks the head again and reads the file; a write over every
// byte reads nothing, and a truncation to nothing checks the head alone,
// as every truncation does.
TEST(MountCoreLoad, AWritableOpenReadsTheFileOnlyWhenACallNeedsItsBytes) {
  const std::vector<uint8_t> f = pattern(F_SIZE, 3);
  const std::vector<uint8_t> over = pattern(F_SIZE + 10, 5);
  struct Case {
    const char* name;
    int flags;
    int (*call)(MountFs* fs, uint64_t fh, const std::vector<uint8_t>& over);
    int answer;
    std::vector<size_t> reads;  // the reads of the call
    std::vector<uint8_t> (*stored)(const std::vector<uint8_t>& f, const std::vector<uint8_t>& over);
  };
  const auto as_is = [](const std::vector<uint8_t>& old, const std::vector<uint8_t>&) {
    return old;
  };
  const Case cases[] = {
      {"read", O_RDWR,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>&) {
         char buf[16];
         return mount_read(fs, fh, buf, sizeof buf, 100);
       },
       16, {VOL_HEAD_BYTES, F_SIZE}, as_is},
      {"write inside", O_WRONLY,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>&) {
         return mount_write(fs, fh, "xy", 2, 10);
       },
       2, {VOL_HEAD_BYTES, F_SIZE},
       [](const std::vector<uint8_t>& old, const std::vector<uint8_t>&) {
         std::vector<uint8_t> v = old;
         v[10] = 'x';
         v[11] = 'y';
         return v;
       }},
      {"write past the end", O_WRONLY,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>&) {
         return mount_write(fs, fh, "z", 1, F_SIZE);
       },
       1, {VOL_HEAD_BYTES, F_SIZE},
       [](const std::vector<uint8_t>& old, const std::vector<uint8_t>&) {
         std::vector<uint8_t> v = old;
         v.push_back('z');
         return v;
       }},
      {"ftruncate to fewer bytes", O_RDWR,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>&) {
         return mount_truncate(fs, nullptr, fh, 100);
       },
       0, {VOL_HEAD_BYTES, F_SIZE},
       [](const std::vector<uint8_t>& old, const std::vector<uint8_t>&) {
         return std::vector<uint8_t>(old.begin(), old.begin() + 100);
       }},
      {"write over every byte", O_WRONLY,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>& o) {
         return mount_write(fs, fh, reinterpret_cast<const char*>(o.data()), o.size(), 0);
       },
       static_cast<int>(F_SIZE + 10), {},
       [](const std::vector<uint8_t>&, const std::vector<uint8_t>& o) { return o; }},
      {"ftruncate to 0", O_RDWR,
       [](MountFs* fs, uint64_t fh, const std::vector<uint8_t>&) {
         return mount_truncate(fs, nullptr, fh, 0);
       },
       0, {VOL_HEAD_BYTES},
       [](const std::vector<uint8_t>&, const std::vector<uint8_t>&) {
         return std::vector<uint8_t>{};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemMount m(medium_with(f));
    ASSERT_EQ(m.started(), 0);
    size_t from = m.medium.read_lens.size();
    uint64_t fh = 0;
    ASSERT_EQ(mount_open(m.fs(), "/f", c.flags, &fh), 0);
    EXPECT_EQ(reads_since(m.medium, &from), HEAD_READ) << "the open";
    struct stat st {};
    ASSERT_EQ(mount_getattr(m.fs(), nullptr, fh, &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(F_SIZE)) << "fstat before the bytes are read";
    EXPECT_EQ(c.call(m.fs(), fh, over), c.answer);
    EXPECT_EQ(reads_since(m.medium, &from), c.reads);
    EXPECT_EQ(mount_flush(m.fs(), fh), 0);
    EXPECT_EQ(mount_release(m.fs(), fh), 0);
    EXPECT_EQ(mount_read_all(m.fs(), "/f"), c.stored(f, over));
  }
}

// The bytes are loaded over the head the open checked, or not at all: a
// read or a write after the medium changed fails with EIO, whether the
// load is the first to find the change or an earlier operation found it,
// and nothing reaches either medium.
TEST(MountCoreLoad, TheLoadIsMadeOnlyOverTheMediumTheOpenChecked) {
  const std::vector<uint8_t> other = medium_with(pattern(F_SIZE, 9));
  for (bool found_before : {false, true}) {
    for (bool writes : {false, true}) {
      SCOPED_TRACE(std::string(writes ? "a write" : "a read") +
                   (found_before ? ", the change found by a listing before" : ""));
      MemMount m(medium_with(pattern(F_SIZE, 3)));
      ASSERT_EQ(m.started(), 0);
      uint64_t fh = 0;
      ASSERT_EQ(mount_open(m.fs(), "/f", O_RDWR, &fh), 0);
      m.medium.bytes = other;
      if (found_before) {
        m.quiet_second();
        uint64_t dir = 0;
        ASSERT_EQ(mount_opendir(m.fs(), "/", &dir), 0);
      }
      char buf[4] = {'x', 'x', 'x', 'x'};
      EXPECT_EQ(writes ? mount_write(m.fs(), fh, buf, 4, 1) : mount_read(m.fs(), fh, buf, 4, 1),
                -EIO);
      EXPECT_EQ(mount_flush(m.fs(), fh), -EIO);
      EXPECT_EQ(mount_release(m.fs(), fh), 0);
      EXPECT_EQ(m.medium.bytes, other);
      // The folder is the other medium's now.
      EXPECT_EQ(mount_read_all(m.fs(), "/f"), pattern(F_SIZE, 9));
    }
  }
}

// A file whose bytes do not match its checksum fails with EIO at the first
// call that needs them (a read, a write that keeps bytes, an ftruncate)
// and at an open for appending, and nothing of it is committed.
TEST(MountCoreLoad, ADamagedFileFailsBeforeAnyChangeIsAccepted) {
  std::vector<uint8_t> damaged = medium_with(pattern(F_SIZE, 3));
  damaged[offset_of(damaged, pattern(F_SIZE, 3)) + 7] ^= 0x40;
  struct Case {
    const char* name;
    int flags;
    int (*call)(MountFs* fs, uint64_t fh);  // null: the open fails
  };
  const Case cases[] = {
      {"read", O_RDWR,
       [](MountFs* fs, uint64_t fh) {
         char buf[8];
         return mount_read(fs, fh, buf, sizeof buf, 0);
       }},
      {"write", O_WRONLY, [](MountFs* fs, uint64_t fh) { return mount_write(fs, fh, "w", 1, 0); }},
      {"ftruncate", O_RDWR,
       [](MountFs* fs, uint64_t fh) { return mount_truncate(fs, nullptr, fh, 10); }},
      {"open for appending", O_WRONLY | O_APPEND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemMount m(damaged);
    ASSERT_EQ(m.started(), 0);
    uint64_t fh = 0;
    const int opened = mount_open(m.fs(), "/f", c.flags, &fh);
    if (c.call == nullptr) {
      EXPECT_EQ(opened, -EIO);
    } else {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(c.call(m.fs(), fh), -EIO);
      // Asked again, it fails again: a damaged file never loads.
      EXPECT_EQ(c.call(m.fs(), fh), -EIO);
      EXPECT_EQ(mount_flush(m.fs(), fh), 0);
      EXPECT_EQ(mount_fsync(m.fs(), fh), 0);
      EXPECT_EQ(mount_release(m.fs(), fh), 0);
    }
    EXPECT_EQ(m.medium.bytes, damaged);
  }
}

// An open file unlinked, or replaced by a rename, keeps the bytes it had
// when its entry went, even when no call had needed them yet.
TEST(MountCoreLoad, AFileDetachedBeforeItsBytesWereReadKeepsThem) {
  const std::vector<uint8_t> f = pattern(F_SIZE, 3);
  enum How { UNLINKED, HIDDEN_THEN_REPLACED, RENAMED_OVER };
  for (How how : {UNLINKED, HIDDEN_THEN_REPLACED, RENAMED_OVER}) {
    SCOPED_TRACE(how);
    MemMount m(medium_with(f));
    ASSERT_EQ(m.started(), 0);
    uint64_t fh = 0;
    ASSERT_EQ(mount_open(m.fs(), "/f", O_RDWR, &fh), 0);
    switch (how) {
      case UNLINKED:
        ASSERT_EQ(mount_unlink(m.fs(), "/f"), 0);
        break;
      case HIDDEN_THEN_REPLACED:  // as FUSE does it for mv a f
        ASSERT_EQ(mount_rename(m.fs(), "/f", "/.fuse_hidden0000000100000001", 0), 0);
        ASSERT_EQ(mount_rename(m.fs(), "/a", "/f", 0), 0);
        break;
      case RENAMED_OVER:
        ASSERT_EQ(mount_rename(m.fs(), "/a", "/f", 0), 0);
        break;
    }
    std::vector<uint8_t> got(F_SIZE + 1);
    EXPECT_EQ(mount_read(m.fs(), fh, reinterpret_cast<char*>(got.data()), got.size(), 0),
              static_cast<int>(F_SIZE));
    got.resize(F_SIZE);
    EXPECT_EQ(got, f);
    EXPECT_EQ(mount_release(m.fs(), fh), 0);
  }
}

// An ftruncate whose commit could not be stored fails at once with ENOSPC,
// as a truncate by path does, growing the file or shrinking it; the file
// keeps the version it had, and its close stores nothing new.
TEST(MountCoreLoad, AnFtruncateThatCannotBeStoredFailsAtOnce) {
  constexpr size_t SIZE = 50560;  // 198 of the 251 blocks of a 64 KiB volume
  MemMount start(formatted_medium(64));
  ASSERT_EQ(start.started(), 0);
  ASSERT_EQ(mount_write_all(start.fs(), "/f", pattern(SIZE)), 0);
  const std::vector<uint8_t> medium = start.medium.bytes;
  enum Way { BY_PATH, BY_PATH_WHILE_OPEN, BY_HANDLE };
  for (Way way : {BY_PATH, BY_PATH_WHILE_OPEN, BY_HANDLE}) {
    for (off_t size : {60033, 50000}) {
      SCOPED_TRACE(std::to_string(way) + ": to " + std::to_string(size));
      MemMount m(medium);
      ASSERT_EQ(m.started(), 0);
      uint64_t fh = 0;
      if (way != BY_PATH) {
        ASSERT_EQ(mount_open(m.fs(), "/f", O_RDWR, &fh), 0);
      }
      EXPECT_EQ(mount_truncate(m.fs(), way == BY_HANDLE ? nullptr : "/f", way == BY_HANDLE ? fh : 0,
                               size),
                -ENOSPC);
      struct stat st {};
      ASSERT_EQ(mount_getattr(m.fs(), "/f", 0, &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(SIZE));
      if (way != BY_PATH) {
        EXPECT_EQ(mount_flush(m.fs(), fh), 0);
        EXPECT_EQ(mount_release(m.fs(), fh), 0);
      }
      EXPECT_EQ(m.medium.bytes, medium);
    }
  }
}

}  // namespace
