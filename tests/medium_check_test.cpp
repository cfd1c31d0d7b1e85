// The comparison of a volume with its medium: the head a mount keeps, kept
// true through every change of the volume's own, and any other change of
// the medium's first 1280 bytes seen by one read.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/changes.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/workload.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

VolHead head_of(const MemMedium& m) {
  VolHead h{};
  std::copy_n(m.bytes.begin(), h.size(), h.begin());
  return h;
}

// On volumes of seeded work, every kind of change, each as the mount runs
// them one after another on one volume: the kept head is the medium's,
// byte for byte, after each, whether the change committed or was refused.
TEST(MediumCheck, HeadKeptThroughEveryChangeIsTheMediumByteForByte) {
  int committed = 0;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    MemMedium m(workload_medium(seed));
    Backend b = mem_backend(&m);
    Volume vol{};
    VolHead head{};
    ASSERT_EQ(vol_mount_head(&vol, &b, &head), VOL_OK);
    EXPECT_EQ(head, head_of(m));  // an invalid standby copy's bytes too
    for (const ChangeKind& kind : change_kinds()) {
      SCOPED_TRACE(kind.label);
      const int rc = kind.run(&vol);
      ASSERT_NE(rc, VOL_ERR_IO);
      committed += rc == VOL_OK ? 1 : 0;
      vol_head_note_commit(&vol, &head);
      ASSERT_EQ(head, head_of(m));
      ASSERT_EQ(vol_medium_check(&vol, head), VOL_OK);
    }
  }
  EXPECT_GT(committed, 100);
}

// Any byte of the head changed by someone else is seen, in one read of all
// 1280 bytes; a read that fails is an I/O error, not a change.
TEST(MediumCheck, AnyByteChangedIsSeenAndAFailedReadIsAnIoError) {
  MemMedium m(used_medium());
  Backend b = mem_backend(&m);
  Volume vol{};
  VolHead head{};
  ASSERT_EQ(vol_mount_head(&vol, &b, &head), VOL_OK);
  for (size_t i = 0; i < VOL_HEAD_BYTES; ++i) {
    m.bytes[i] ^= 0x20;
    ASSERT_EQ(vol_medium_check(&vol, head), VOL_ERR_CHANGED) << "byte " << i;
    m.bytes[i] ^= 0x20;
  }
  const int reads = m.reads;
  EXPECT_EQ(vol_medium_check(&vol, head), VOL_OK);
  EXPECT_EQ(m.reads, reads + 1);
  EXPECT_EQ(m.read_lens.back(), VOL_HEAD_BYTES);
  m.fail_read = m.reads + 1;
  EXPECT_EQ(vol_medium_check(&vol, head), VOL_ERR_IO);
  m.bytes[VOL_HEAD_BYTES] ^= 1;  // the first data block is not the head
  EXPECT_EQ(vol_medium_check(&vol, head), VOL_OK);
}

// A commit of the volume's own that fails at any of its writes may leave
// the standby copy in any state, and only that: the rest of the head is the
// same. A change anywhere else is not excused.
TEST(MediumCheck, AFailedCommitChangesNothingButTheStandbyCopy) {
  const std::vector<uint8_t> file = pattern(700, 5);
  int failed = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    MemMedium m(used_medium());
    Backend b = mem_backend(&m);
    Volume vol{};
    VolHead head{};
    ASSERT_EQ(vol_mount_head(&vol, &b, &head), VOL_OK);
    m.fail_write = m.writes + n;
    const Volume before = vol;
    if (vol_put(&vol, "/new", file.data(), file.size()) == VOL_OK) break;
    ++failed;
    VolHead now = head_of(m);
    EXPECT_TRUE(vol_head_same_but_standby(&before, head, now));
    now[before.active_block * BLOCK_SIZE + 20] ^= 1;
    EXPECT_FALSE(vol_head_same_but_standby(&before, head, now));
    now = head_of(m);
    now[SUPERBLOCK_OFFSET + 20] ^= 1;
    EXPECT_FALSE(vol_head_same_but_standby(&before, head, now));
  }
  EXPECT_GE(failed, 3);  // the data, and the commit's writes
}

}  // namespace
