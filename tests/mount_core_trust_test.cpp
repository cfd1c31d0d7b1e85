// The folder's logic in-process: how long what it holds is trusted. The
// trust window runs one second from the last read of the medium's head; a
// file's bytes the folder read or committed are served again within the
// window they were kept in, and read again after it; a file found off its
// checksum has the head read at once; a change found drops every byte
// kept. Time passes here as the test says (MemMount::pass_ms), so that
// every read lands where the test means it to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mount/ops.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_mount.h"
#include "tests/support/run.h"
#include "tests/support/vol_state.h"

namespace {

constexpr size_t F_SIZE = 3000;
const std::vector<uint8_t> OLD_F = pattern(F_SIZE, 3);
const std::vector<uint8_t> NEW_F = pattern(F_SIZE + 5, 5);
const std::vector<uint8_t> OLD_G = pattern(900, 11);
const std::vector<uint8_t> NEW_G = pattern(900, 13, 2);
constexpr const char* CHANGED = "the medium changed";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The changes of the medium the log tells of: a medium changed, or an
// image replaced (one line for both).
size_t changes_logged(const std::string& log) {
  return count_of(log, CHANGED) + count_of(log, " was replaced; nothing was written");
}

// A 16 KiB volume holding /f and /g, written through the folder.
std::vector<uint8_t> medium_with(const std::vector<uint8_t>& f, const std::vector<uint8_t>& g) {
  MemMount m(formatted_medium(16));
  EXPECT_EQ(m.started(), 0);
  EXPECT_EQ(mount_write_all(m.fs(), "/g", g), 0);
  EXPECT_EQ(mount_write_all(m.fs(), "/f", f), 0);
  return m.medium.bytes;
}

// medium with the first two bytes of bytes, which differ, traded where they
// lie: another file of the same size and checksum, under a head that is
// byte for byte the same.
std::vector<uint8_t> same_head_other_bytes(std::vector<uint8_t> medium,
                                           const std::vector<uint8_t>& bytes) {
  const auto at = std::search(medium.begin(), medium.end(), bytes.begin(), bytes.end());
  EXPECT_NE(at, medium.end());
  EXPECT_NE(bytes[0], bytes[1]);
  std::iter_swap(at, at + 1);
  return medium;
}

std::vector<uint8_t> traded(std::vector<uint8_t> bytes) {
  std::swap(bytes[0], bytes[1]);
  return bytes;
}

enum Seen { OLD, NEW, FAILED_EIO, OTHER };

Seen seen(MountFs* fs, const char* path, const std::vector<uint8_t>& old_bytes,
          const std::vector<uint8_t>& new_bytes) {
  int rc = 0;
  const std::vector<uint8_t> got = mount_read_all(fs, path, &rc);
  if (rc == -EIO) return FAILED_EIO;
  if (rc != 0) return OTHER;
  return got == old_bytes ? OLD : got == new_bytes ? NEW : OTHER;
}

// How the medium under the folder is changed: a cartridge swapped (the
// memory medium's bytes), an image renamed over (mv), an image copied over
// in place (cp).
enum How { SWAPPED, IMAGE_RENAMED_OVER, IMAGE_COPIED_OVER };

// The folder over the first medium, which the test then replaces as how says.
struct Served {
  explicit Served(How h, const std::vector<uint8_t>& bytes) : how(h) {
    if (how != SWAPPED) {
      write_bytes(dir.file("v.img"), bytes);
      mount = std::make_unique<MemMount>(dir.file("v.img"));
    } else {
      mount = std::make_unique<MemMount>(bytes);
    }
    EXPECT_EQ(mount->started(), 0);
  }
  std::vector<uint8_t> bytes() const {
    return how == SWAPPED ? mount->medium.bytes : read_bytes(dir.file("v.img"));
  }
  void replace(const std::vector<uint8_t>& other) {
    switch (how) {
      case SWAPPED:
        mount->medium.bytes = other;
        break;
      case IMAGE_RENAMED_OVER:
        write_bytes(dir.file("other.img"), other);
        ASSERT_EQ(rename(dir.file("other.img").c_str(), dir.file("v.img").c_str()), 0);
        break;
      case IMAGE_COPIED_OVER:
        write_bytes(dir.file("v.img"), other);
        break;
    }
  }
  MountFs* fs() { return mount->fs(); }

  How how;
  TempDir dir;
  std::unique_ptr<MemMount> mount;
};

const char* name_of(How how) {
  return how == SWAPPED ? "cartridge swapped"
                        : how == IMAGE_RENAMED_OVER ? "image renamed over" : "image copied over";
}

// cat every 0.4 s across a change of the medium, right after cp: the
// reads within the window may show what the folder kept; the first one
// that finds the new medium's bytes off the old checksum fails alone; and
// every read more than a second after the change shows the new medium,
// however the reads before it kept the medium busy. With a head that is
// byte for byte the old one's, the new bytes show once the window is over.
TEST(MountCoreTrust, ReadsEveryFourTenthsOfASecondFindTheNewMediumWithinTheWindow) {
  for (How how : {SWAPPED, IMAGE_RENAMED_OVER, IMAGE_COPIED_OVER}) {
    for (bool same_head : {false, true}) {
      SCOPED_TRACE(std::string(name_of(how)) + (same_head ? ", the same head" : ", another head"));
      Served s(how, medium_with(pattern(100), OLD_G));
      ASSERT_EQ(mount_write_all(s.fs(), "/f", OLD_F), 0);  // cp
      const std::vector<uint8_t> other =
          same_head ? same_head_other_bytes(s.bytes(), OLD_F) : medium_with(NEW_F, NEW_G);
      const std::vector<uint8_t> new_f = same_head ? traded(OLD_F) : NEW_F;
      testing::internal::CaptureStderr();
      // Reads at 0, 400, 800 ms... after the cp; the change at 1400 ms.
      constexpr long CHANGE_MS = 1400;
      std::vector<Seen> after;
      std::vector<long> at_ms;  // each read's time after the change
      long clock = 0;
      for (long t = 0; t <= 4400; t += 400) {
        if (clock < CHANGE_MS && t > CHANGE_MS) {
          s.mount->pass_ms(CHANGE_MS - clock);
          clock = CHANGE_MS;
          s.replace(other);
        }
        s.mount->pass_ms(t - clock);
        clock = t;
        const Seen got = seen(s.fs(), "/f", OLD_F, new_f);
        if (t > CHANGE_MS) {
          after.push_back(got);
          at_ms.push_back(t - CHANGE_MS);
        } else {
          EXPECT_EQ(got, OLD) << "at " << t << " ms, before the change";
        }
      }
      const std::string log = testing::internal::GetCapturedStderr();
      // Old bytes, then at most one EIO, then the new bytes for good.
      size_t k = 0;
      while (k < after.size() && after[k] == OLD) ++k;
      if (k < after.size() && after[k] == FAILED_EIO) ++k;
      const size_t first_new = k;
      while (k < after.size() && after[k] == NEW) ++k;
      std::string shown;
      for (size_t j = 0; j < after.size(); ++j) {
        shown += " " + std::to_string(at_ms[j]) + ":" + "ONEX"[after[j]];
      }
      EXPECT_EQ(k, after.size()) << shown;
      EXPECT_LT(first_new, after.size()) << shown;
      for (size_t j = 0; j < after.size(); ++j) {
        if (at_ms[j] > 1000) {
          EXPECT_EQ(after[j], NEW) << shown;
        }
      }
      // An image renamed over is found by its path, whatever its head.
      EXPECT_EQ(changes_logged(log), same_head && how != IMAGE_RENAMED_OVER ? 0u : 1u) << log;
    }
  }
}

// A cartridge swapped within the window shows first as a file whose bytes
// fail their checksum. That read fails, and reads the head again: the
// next read, at once, is of the new cartridge.
TEST(MountCoreTrust, AChecksumMismatchReadsTheHeadAgainBeforeItFails) {
  const std::vector<uint8_t> other = medium_with(NEW_F, NEW_G);
  for (How how : {SWAPPED, IMAGE_COPIED_OVER}) {
    SCOPED_TRACE(name_of(how));
    // A fresh mount: nothing of it is kept yet.
    Served s(how, medium_with(OLD_F, OLD_G));
    s.replace(other);
    testing::internal::CaptureStderr();
    EXPECT_EQ(seen(s.fs(), "/g", OLD_G, NEW_G), FAILED_EIO);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(log, CHANGED), 1u) << log;
    EXPECT_EQ(seen(s.fs(), "/f", OLD_F, NEW_F), NEW);
    EXPECT_EQ(seen(s.fs(), "/g", OLD_G, NEW_G), NEW);
  }
}

// The window runs from the last head read, not from the last exchange: a
// stream of reads of other files, each read from the medium, does not
// hold it open. A cartridge swapped for one of the same head shows its own
// bytes once the window is over.
TEST(MountCoreTrust, AStreamOfReadsDoesNotHoldTheWindowOpen) {
  MemMount start(formatted_medium(16));
  ASSERT_EQ(start.started(), 0);
  const auto g = [](int k) { return pattern(300, 5, static_cast<uint8_t>(k)); };
  for (int k = 0; k < 8; ++k) {
    ASSERT_EQ(mount_write_all(start.fs(), "/g" + std::to_string(k), g(k)), 0);
  }
  // A fresh mount, which has read none of them, and cp.
  MemMount m(start.medium.bytes);
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(mount_write_all(m.fs(), "/f", OLD_F), 0);
  m.medium.bytes = same_head_other_bytes(m.medium.bytes, OLD_F);
  for (int k = 0; k < 8; ++k) {
    m.pass_ms(400);
    m.medium.read_lens.clear();
    EXPECT_EQ(mount_read_all(m.fs(), "/g" + std::to_string(k)), g(k));
    EXPECT_FALSE(m.medium.read_lens.empty()) << "each read exchanges";
  }
  EXPECT_EQ(seen(m.fs(), "/f", OLD_F, traded(OLD_F)), NEW);
}

// A change found drops every byte kept, as it drops the held volume: a
// file whose entry the new medium holds unchanged is read from it, at once.
TEST(MountCoreTrust, AChangeFoundDropsEveryKeptByte) {
  MemMount m(medium_with(pattern(100), OLD_G));
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(mount_write_all(m.fs(), "/f", OLD_F), 0);
  // The same active copy, with other bytes for /f, and a standby copy
  // cleared: another head.
  std::vector<uint8_t> other = same_head_other_bytes(m.medium.bytes, OLD_F);
  const size_t standby = m.fs()->held.vol.standby_block * BLOCK_SIZE;
  ASSERT_NE(other[standby], 0);
  other[standby] = 0;
  m.medium.bytes = other;
  testing::internal::CaptureStderr();
  EXPECT_EQ(mount_mkdir(m.fs(), "/d"), -EIO);
  EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), CHANGED), 1u);
  EXPECT_EQ(seen(m.fs(), "/f", OLD_F, traded(OLD_F)), NEW);
}

// A read right after cp costs no exchange; after a quiet second it reads
// the head and the file.
TEST(MountCoreTrust, KeptBytesAreServedWithinTheirWindowOnly) {
  MemMount m(formatted_medium(16));
  ASSERT_EQ(m.started(), 0);
  ASSERT_EQ(mount_write_all(m.fs(), "/f", OLD_F), 0);
  m.medium.read_lens.clear();
  EXPECT_EQ(mount_read_all(m.fs(), "/f"), OLD_F);
  EXPECT_EQ(mount_read_all(m.fs(), "/f"), OLD_F);
  EXPECT_EQ(m.medium.read_lens, std::vector<size_t>{});
  m.quiet_second();
  EXPECT_EQ(mount_read_all(m.fs(), "/f"), OLD_F);
  EXPECT_EQ(m.medium.read_lens, (std::vector<size_t>{VOL_HEAD_BYTES, F_SIZE}));
}

// Whatever the folder does, it keeps one copy per entry at most, of the
// file the entry holds now: its memory stays within the volume's data area.
TEST(MountCoreTrust, KeptBytesNeverOutliveTheirEntry) {
  MemMount m(formatted_medium(16));
  ASSERT_EQ(m.started(), 0);
  MountFs* fs = m.fs();
  std::mt19937 rng(7);
  const auto name = [&] { return "/n" + std::to_string(rng() % 6); };
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    switch (rng() % 6) {
      case 0:
      case 1:
        mount_write_all(fs, name(), pattern(rng() % 2000, static_cast<uint8_t>(step)));
        break;
      case 2:
        mount_read_all(fs, name());
        break;
      case 3:
        mount_unlink(fs, name().c_str());
        break;
      case 4:
        mount_rename(fs, name().c_str(), name().c_str(), 0);
        break;
      case 5:
        mount_truncate(fs, name().c_str(), 0, static_cast<off_t>(rng() % 1500));
        break;
    }
    if (step % 10 == 0) m.pass_ms(700);
    size_t kept = 0;
    for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
      const KeptFile& k = fs->kept.slot[slot];
      const DirEntry& e = fs->held.vol.active.entries[slot];
      if (k.window == 0) {
        EXPECT_TRUE(k.bytes.empty()) << "slot " << slot;
        continue;
      }
      EXPECT_EQ(e.type, ENTRY_FILE) << "slot " << slot;
      EXPECT_EQ(k.bytes.size(), e.size) << "slot " << slot;
      kept += k.bytes.size();
    }
    EXPECT_LE(kept, static_cast<size_t>(fs->held.vol.total_blocks - DATA_START) * BLOCK_SIZE);
  }
}

// A rewrite whose new version needs the standby copy's blocks clears that
// copy first. Any write that fails from the clear on fails the commit with
// EIO and leaves the old file, but the medium did not change: nothing says
// it did, the last close's commit lands, and so does the next rewrite.
TEST(MountCoreTrust, AFailureAfterTheStandbyCopyIsClearedIsNoChangeOfTheMedium) {
  constexpr size_t SIZE = 16384;
  const std::vector<uint8_t> start = formatted_medium(64);
  // The rewrites as they go on a medium without faults: where the first
  // to clear the standby copy begins and ends.
  MemMount dry(start);
  ASSERT_EQ(dry.started(), 0);
  int rewrite = 0, first = 0, last = 0;
  for (int k = 0; k < 8 && rewrite == 0; ++k) {
    const int before = dry.medium.writes;
    const uint16_t standby = dry.fs()->held.vol.standby_block;
    ASSERT_EQ(mount_write_all(dry.fs(), "/r", pattern(SIZE, 7, static_cast<uint8_t>(k))), 0);
    const MemWrite& w = dry.medium.write_log[static_cast<size_t>(before)];
    const MemWrite& next = dry.medium.write_log[static_cast<size_t>(before) + 1];
    if (w.len == 1 && w.offset == standby * BLOCK_SIZE && w.data[0] == 0 &&
        next.offset >= VOL_HEAD_BYTES) {
      rewrite = k;
      first = before + 1;
      last = dry.medium.writes;
    }
  }
  ASSERT_NE(rewrite, 0) << "no rewrite cleared the standby copy first";
  for (int w = first; w <= last; ++w) {
    for (bool drop : {false, true}) {
      SCOPED_TRACE("write " + std::to_string(w - first) + (drop ? " dropped" : " failed"));
      MemMount m(start);
      ASSERT_EQ(m.started(), 0);
      for (int k = 0; k < rewrite; ++k) {
        ASSERT_EQ(mount_write_all(m.fs(), "/r", pattern(SIZE, 7, static_cast<uint8_t>(k))), 0);
      }
      const VolState before = vol_state_of(m.medium.bytes);
      if (drop) {
        m.medium.drop_writes = {w};
      } else {
        m.medium.fail_write = w;
      }
      // cp, its close's flush first: that commit fails, and the medium
      // holds the old file.
      const std::vector<uint8_t> data = pattern(SIZE, 7, static_cast<uint8_t>(rewrite));
      testing::internal::CaptureStderr();
      uint64_t fh = 0;
      ASSERT_EQ(mount_open(m.fs(), "/r", O_WRONLY | O_TRUNC, &fh), 0);
      ASSERT_EQ(mount_write(m.fs(), fh, reinterpret_cast<const char*>(data.data()), SIZE, 0),
                static_cast<int>(SIZE));
      EXPECT_EQ(mount_flush(m.fs(), fh), -EIO);
      EXPECT_EQ(vol_state_of(m.medium.bytes), before);
      // The last release commits it again, and it lands.
      EXPECT_EQ(mount_release(m.fs(), fh), 0);
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(count_of(log, CHANGED), 0u) << log;
      const VolState now = vol_state_of(m.medium.bytes);
      ASSERT_EQ(now.verify, VOL_OK);
      ASSERT_EQ(now.tree.size(), 1u);
      EXPECT_EQ(now.tree[0].bytes, data);
      EXPECT_EQ(mount_read_all(m.fs(), "/r"), data);
      EXPECT_EQ(mount_write_all(m.fs(), "/r", pattern(SIZE, 9)), 0);
      EXPECT_EQ(vol_state_of(m.medium.bytes).tree[0].bytes, pattern(SIZE, 9));
    }
  }
}

}  // namespace
