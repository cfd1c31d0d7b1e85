// The folder's logic in-process, against a medium that changes under it:
// a cartridge swapped, an image replaced or copied over, a medium that
// fails. The calls are those the kernel makes for a shell's redirect, so
// that what bash would see (the open's answer) is what is checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "mount/exchange.h"
#include "mount/ops.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_mount.h"
#include "tests/support/run.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A 16 KiB volume holding /f ("old\n") and /a ("a\n"), written through the folder.
std::vector<uint8_t> medium_with_files() {
  MemMount m(formatted_medium(16));
  EXPECT_EQ(m.started(), 0);
  EXPECT_EQ(mount_redirect(m.fs(), "/f", "old\n").open, 0);
  EXPECT_EQ(mount_redirect(m.fs(), "/a", "a\n").open, 0);
  return m.medium.bytes;
}

struct Redirect {
  const char* name;
  const char* path;
  const char* text;
  bool append;
};

// echo x > new, echo tr > f (over a file), echo y >> a.
constexpr Redirect REDIRECTS[] = {
    {"new file", "/new", "x\n", false},
    {"over a file", "/f", "tr\n", false},
    {"append", "/a", "y\n", true},
};

// Every redirect right after the cartridge changed, and after a quiet
// second: its open fails, neither medium gets a byte of it, and the next
// one goes to the new cartridge.
TEST(MountCoreSwap, TheWritableOpenThatFindsASwapFailsAndWritesNothing) {
  const std::vector<uint8_t> other = used_medium();
  for (const Redirect& r : REDIRECTS) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (quiet ? ", after a quiet second" : ", at once"));
      MemMount m(medium_with_files());
      ASSERT_EQ(m.started(), 0);
      // A file open across the swap, read before it (its bytes are held)
      // and written after it.
      uint64_t open_before = 0;
      ASSERT_EQ(mount_open(m.fs(), "/f", O_RDWR, &open_before), 0);
      char first = 0;
      ASSERT_EQ(mount_read(m.fs(), open_before, &first, 1, 0), 1);
      m.medium.bytes = other;
      if (quiet) m.quiet_second();
      ASSERT_EQ(mount_write(m.fs(), open_before, "zz", 2, 0), 2);
      const RedirectResult got = mount_redirect(m.fs(), r.path, r.text, r.append);
      EXPECT_EQ(got.open, -EIO);
      EXPECT_EQ(m.medium.bytes, other);
      // The file begun before the swap never reaches the new cartridge.
      EXPECT_EQ(mount_flush(m.fs(), open_before), -EIO);
      EXPECT_EQ(mount_release(m.fs(), open_before), 0);
      EXPECT_EQ(m.medium.bytes, other);
      // Later operations work on the new cartridge.
      EXPECT_EQ(mount_redirect(m.fs(), "/later", "l\n").open, 0);
      const VolState after = vol_state_of(m.medium.bytes);
      ASSERT_EQ(after.verify, VOL_OK);
      EXPECT_EQ(after.tree.size(), vol_state_of(other).tree.size() + 1);
      EXPECT_EQ(after.tree.back().bytes, bytes_of("l\n"));
    }
  }
}

// A change of every other kind that meets a swap is refused the same way.
TEST(MountCoreSwap, EveryChangeThatMeetsASwapFails) {
  const std::vector<uint8_t> other = used_medium();
  struct Change {
    const char* name;
    int (*run)(MountFs*);
  };
  const Change changes[] = {
      {"mkdir", [](MountFs* fs) { return mount_mkdir(fs, "/d"); }},
      {"unlink", [](MountFs* fs) { return mount_unlink(fs, "/b.bin"); }},
      {"rename", [](MountFs* fs) { return mount_rename(fs, "/b.bin", "/x", 0); }},
      {"truncate", [](MountFs* fs) { return mount_truncate(fs, "/b.bin", 0, 10); }},
      {"open O_RDWR", [](MountFs* fs) {
         uint64_t fh = 0;
         return mount_open(fs, "/b.bin", O_RDWR, &fh);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    MemMount m(medium_with_files());
    ASSERT_EQ(m.started(), 0);
    m.medium.bytes = other;
    EXPECT_EQ(c.run(m.fs()), -EIO);
    EXPECT_EQ(m.medium.bytes, other);
  }
}

// An ftruncate of a file held open is a change too: it asks the medium first.
TEST(MountCoreSwap, AnFtruncateAfterASwapFails) {
  MemMount m(medium_with_files());
  ASSERT_EQ(m.started(), 0);
  uint64_t fh = 0;
  ASSERT_EQ(mount_open(m.fs(), "/f", O_RDWR, &fh), 0);
  const std::vector<uint8_t> other = used_medium();
  m.medium.bytes = other;
  EXPECT_EQ(mount_truncate(m.fs(), nullptr, fh, 1), -EIO);
  EXPECT_EQ(mount_release(m.fs(), fh), 0);
  EXPECT_EQ(m.medium.bytes, other);
}

// A reading open within a second of the last exchange trusts the volume:
// the file's bytes, read through it, fail their checksum rather than show
// another file's. After a quiet second it reads the head again and shows
// the new cartridge.
TEST(MountCoreSwap, AReadingOpenKeepsItsRule) {
  MemMount m(medium_with_files());
  ASSERT_EQ(m.started(), 0);
  m.medium.bytes = used_medium();
  int rc = 1;
  const std::vector<uint8_t> got = mount_read_all(m.fs(), "/f", &rc);
  EXPECT_TRUE(rc == -EIO || got == bytes_of("old\n")) << rc;
  m.quiet_second();
  mount_read_all(m.fs(), "/f", &rc);
  EXPECT_EQ(rc, -ENOENT);
  EXPECT_EQ(mount_read_all(m.fs(), "/b.bin", &rc).size(), 700u);
}

// An image replaced under the folder, by a rename over its path (mv), a
// rename over the symbolic link it was named by, or a copy in place (cp):
// the redirect's open fails, the file renamed away is never written, and
// later changes go to the file the path names now.
TEST(MountCoreImage, ARedirectAfterTheImageIsReplacedFailsAtItsOpen) {
  enum How { RENAME_OVER, LINK_RENAMED_OVER, COPIED_IN_PLACE };
  for (How how : {RENAME_OVER, LINK_RENAMED_OVER, COPIED_IN_PLACE}) {
    for (const Redirect& r : REDIRECTS) {
      SCOPED_TRACE(std::string(r.name) + " / " + std::to_string(how));
      TempDir dir;
      const std::string img = dir.file("v.img");
      write_bytes(img, medium_with_files());
      write_bytes(dir.file("other.img"), used_medium());
      std::string name = img;
      if (how == LINK_RENAMED_OVER) {
        name = dir.file("card");
        ASSERT_EQ(symlink("v.img", name.c_str()), 0);
      }
      MemMount m(name);
      ASSERT_EQ(m.started(), 0);
      const std::vector<uint8_t> before = read_bytes(img);
      switch (how) {
        case RENAME_OVER:
          // The old image stays reachable under a second name.
          ASSERT_EQ(link(img.c_str(), dir.file("kept.img").c_str()), 0);
          ASSERT_EQ(rename(dir.file("other.img").c_str(), img.c_str()), 0);
          break;
        case LINK_RENAMED_OVER:
          ASSERT_EQ(symlink("other.img", dir.file("card2").c_str()), 0);
          ASSERT_EQ(rename(dir.file("card2").c_str(), name.c_str()), 0);
          break;
        case COPIED_IN_PLACE:
          write_bytes(img, used_medium());
          break;
      }
      const std::string now_named = how == LINK_RENAMED_OVER ? dir.file("other.img") : img;
      const std::vector<uint8_t> replacement = read_bytes(now_named);
      EXPECT_EQ(mount_redirect(m.fs(), r.path, r.text, r.append).open, -EIO);
      EXPECT_EQ(read_bytes(now_named), replacement);
      if (how == RENAME_OVER) {
        EXPECT_EQ(read_bytes(dir.file("kept.img")), before);
      }
      if (how == LINK_RENAMED_OVER) {
        EXPECT_EQ(read_bytes(img), before);
      }
      // The next change lands in the file the name leads to now.
      EXPECT_EQ(mount_redirect(m.fs(), "/later", "l\n").open, 0);
      if (how == RENAME_OVER) {
        EXPECT_EQ(read_bytes(dir.file("kept.img")), before);
      }
      if (how == LINK_RENAMED_OVER) {
        EXPECT_EQ(read_bytes(img), before);
      }
      const VolState after = vol_state_of(read_bytes(now_named));
      EXPECT_EQ(after.verify, VOL_OK);
      EXPECT_EQ(after.tree.back().bytes, bytes_of("l\n"));
    }
  }
}

// An image replaced by a byte-identical copy (cp v.img copy; mv copy
// v.img): the head the folder holds is the medium's still, but the file
// it holds open is no longer the one the path names. No change is ever
// written through the file renamed away: each fails, or lands in the file
// the path names.
TEST(MountCoreImage, AByteIdenticalCopyRenamedOverTheImageGetsEveryChange) {
  struct Change {
    const char* name;
    int (*run)(MountFs* fs, uint64_t open_file);
    bool told = true;  // its answer says whether it was stored (a release logs it)
  };
  const Change changes[] = {
      {"redirect", [](MountFs* fs, uint64_t) { return mount_redirect(fs, "/n", "n\n").open; }},
      {"mkdir", [](MountFs* fs, uint64_t) { return mount_mkdir(fs, "/d"); }},
      {"unlink", [](MountFs* fs, uint64_t) { return mount_unlink(fs, "/a"); }},
      {"rename", [](MountFs* fs, uint64_t) { return mount_rename(fs, "/a", "/b", 0); }},
      {"truncate", [](MountFs* fs, uint64_t) { return mount_truncate(fs, "/f", 0, 1); }},
      {"flush", [](MountFs* fs, uint64_t fh) { return mount_flush(fs, fh); }},
      {"release", [](MountFs* fs, uint64_t fh) { return mount_release(fs, fh); }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string img = dir.file("v.img");
    write_bytes(img, medium_with_files());
    MemMount m(img);
    ASSERT_EQ(m.started(), 0);
    uint64_t fh = 0;
    ASSERT_EQ(mount_open(m.fs(), "/f", O_WRONLY, &fh), 0);
    ASSERT_EQ(mount_write(m.fs(), fh, "NEW", 3, 0), 3);
    const std::vector<uint8_t> before = read_bytes(img);
    // The image renamed away stays reachable under a second name.
    ASSERT_EQ(link(img.c_str(), dir.file("kept.img").c_str()), 0);
    write_bytes(dir.file("copy"), before);
    ASSERT_EQ(rename(dir.file("copy").c_str(), img.c_str()), 0);
    const int rc = c.run(m.fs(), fh);
    EXPECT_EQ(read_bytes(dir.file("kept.img")), before);
    if (rc != 0) {
      EXPECT_EQ(read_bytes(img), before);
    } else if (c.told) {
      EXPECT_NE(read_bytes(img), before) << "an answer of 0 changed nothing";
    }
    // Every later change lands in the file the path names.
    EXPECT_EQ(mount_redirect(m.fs(), "/later", "l\n").open, 0);
    EXPECT_EQ(read_bytes(dir.file("kept.img")), before);
    EXPECT_EQ(vol_state_of(read_bytes(img)).tree.back().bytes, bytes_of("l\n"));
    if (c.told) mount_release(m.fs(), fh);
  }
}

// The image named by a relative path and by a symbolic link is held by
// one absolute path with the link kept, not resolved.
TEST(MountCoreImage, TheImageIsNamedByOneAbsolutePathWithItsLinkKept) {
  TempDir dir;
  write_bytes(dir.file("v.img"), medium_with_files());
  ASSERT_EQ(symlink("v.img", dir.file("card").c_str()), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  MemMount m(std::string("card"));
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(m.started(), 0);
  EXPECT_EQ(std::string(m.fs()->medium.image), dir.file("card"));
}

// A medium whose image vanished fails every operation with EIO, and one
// put back at the path is served again.
TEST(MountCoreImage, AnImageThatIsGoneFailsUntilItIsBack) {
  TempDir dir;
  const std::string img = dir.file("v.img");
  write_bytes(img, medium_with_files());
  MemMount m(img);
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(rename(img.c_str(), dir.file("away.img").c_str()), 0);
  EXPECT_EQ(mount_redirect(m.fs(), "/new", "x\n").open, -EIO);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), -EIO);
  struct stat st {};
  EXPECT_EQ(mount_getattr(m.fs(), "/f", 0, &st), -EIO);
  ASSERT_EQ(rename(dir.file("away.img").c_str(), img.c_str()), 0);
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), 0);
  EXPECT_EQ(vol_state_of(read_bytes(img)).tree.size(), 3u);
}

// A change whose write fails, or is dropped by the medium, fails its
// caller and leaves the old state or the new one; the folder shows what
// the medium holds.
TEST(MountCoreFaults, AFailedCommitLeavesOldOrNewAndSaysSo) {
  const std::vector<uint8_t> start = medium_with_files();
  const VolState old_state = vol_state_of(start);
  // The same change without a fault: how many writes it makes.
  MemMount clean(start);
  ASSERT_EQ(mount_redirect(clean.fs(), "/f", "new\n").rest, 0);
  const VolState new_state = vol_state_of(clean.medium.bytes);
  const int writes = clean.medium.writes;
  ASSERT_GT(writes, 0);
  for (int k = 1; k <= writes; ++k) {
    for (bool drop : {false, true}) {
      SCOPED_TRACE("write " + std::to_string(k) + (drop ? " dropped" : " failed"));
      MemMount m(start);
      if (drop) {
        m.medium.drop_writes = {k};
      } else {
        m.medium.fail_write = k;
      }
      const RedirectResult r = mount_redirect(m.fs(), "/f", "new\n");
      const VolState now = vol_state_of(m.medium.bytes);
      EXPECT_TRUE(now == old_state || now == new_state) << vol_state_describe(now);
      if (now == old_state) {
        EXPECT_NE(r.rest, 0);
      }
      // What the folder shows is what the medium holds.
      const std::vector<uint8_t> shown = mount_read_all(m.fs(), "/f");
      EXPECT_EQ(shown, now == new_state ? bytes_of("new\n") : bytes_of("old\n"));
    }
  }
}

// The record of exchanges notes every read, write and sync the medium
// answers, and whether the last one failed: after a failure the folder
// trusts nothing it holds until the medium is mounted afresh.
TEST(MountCoreExchanges, EveryExchangeAndItsFailureIsRecorded) {
  MemMedium medium(formatted_medium(8));
  Backend opened = mem_backend(&medium);
  Exchanges ex{};
  ex.medium = &opened;
  Backend watched = mount_exchanges_backend(&ex, false);
  uint8_t buf[16] = {};
  struct Step {
    const char* what;
    int (*exchange)(Backend* b, uint8_t* buf);
    int MemMedium::*fault;  // set to fail this call; null: none
    int MemMedium::*count;  // the medium's count of such calls
  };
  const auto read = [](Backend* b, uint8_t* p) { return backend_read(b, 0, p, 16); };
  const auto write = [](Backend* b, uint8_t* p) { return backend_write(b, 2048, p, 16); };
  const auto sync = [](Backend* b, uint8_t*) { return backend_sync(b); };
  const Step steps[] = {
      {"read", read, nullptr, &MemMedium::reads},
      {"failed read", read, &MemMedium::fail_read, &MemMedium::reads},
      {"read", read, nullptr, &MemMedium::reads},
      {"failed write", write, &MemMedium::fail_write, &MemMedium::writes},
      {"write", write, nullptr, &MemMedium::writes},
      {"failed sync", sync, &MemMedium::fail_sync, &MemMedium::syncs},
      {"sync", sync, nullptr, &MemMedium::syncs},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const bool fails = s.fault != nullptr;
    if (fails) medium.*s.fault = medium.*s.count + 1;
    ex.last = timespec{};
    const int rc = s.exchange(&watched, buf);
    EXPECT_EQ(rc != 0, fails);
    EXPECT_EQ(ex.failed, fails);
    EXPECT_LT(mount_exchanges_age_ns(&ex), 1000000000LL) << "the time of the exchange";
  }
}

// A read that fails leaves the file unopened with EIO; the next one works.
TEST(MountCoreFaults, AFailedReadFailsTheOpenOnly) {
  MemMount m(medium_with_files());
  ASSERT_EQ(m.started(), 0);
  m.medium.fail_read = m.medium.reads + 1;
  int rc = 0;
  mount_read_all(m.fs(), "/f", &rc);
  EXPECT_EQ(rc, -EIO);
  EXPECT_EQ(mount_read_all(m.fs(), "/f", &rc), bytes_of("old\n"));
  EXPECT_EQ(rc, 0);
}

}  // namespace
