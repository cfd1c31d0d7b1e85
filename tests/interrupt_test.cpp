// The copy-on-write promise: every change interrupted at any write, by a
// power cut before it or by tearing it, leaves the state before or after;
// and so it does on a medium that reorders, where any subset of the writes
// since the last sync may be what reached it.
//
// A failing case prints its name and the command that replays it alone:
//   QUIVET_POWER_CASE='<name>' ./quivet_tests --gtest_filter='<the test>'
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/power_loss.h"
#include "tests/support/workload.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/write.h"

namespace {

enum class Copies { TWO_VALID, ONE_VALID };

// The used 16 KiB volume, whose standby copy is its real previous state;
// ONE_VALID then spoils the standby.
std::vector<uint8_t> base_medium(Copies copies) {
  std::vector<uint8_t> medium = used_medium();
  if (copies == Copies::ONE_VALID) {
    MemMedium m(medium);
    Backend b = mem_backend(&m);
    Volume vol;
    EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
    medium[static_cast<size_t>(vol.standby_block) * BLOCK_SIZE + 100] ^= 0x40;
  }
  return medium;
}

MediumOp mounted(std::function<int(Volume*)> change) {
  return [change](Backend* b) {
    Volume vol;
    const int rc = vol_mount(&vol, b);
    return rc != VOL_OK ? rc : change(&vol);
  };
}

MediumOp put_op(const char* path, size_t size) {
  return mounted([path, size](Volume* vol) {
    const std::vector<uint8_t> data = pattern(size, 11, 5);
    return vol_put(vol, path, data.data(), size);
  });
}

struct OpCase {
  const char* label;
  MediumOp op;
};

const OpCase OPS[] = {
    {"put-new-empty", put_op("new.dat", 0)},
    {"put-new-1-block", put_op("/docs/new.dat", 256)},
    {"put-new-11-blocks", put_op("new.dat", 2600)},
    {"put-replace-empty", put_op("b.bin", 0)},
    {"put-replace-1-block", put_op("/docs/a.txt", 200)},
    {"put-replace-11-blocks", put_op("b.bin", 2600)},
    {"rm", mounted([](Volume* v) { return vol_remove(v, "/docs/a.txt"); })},
    {"mkdir", mounted([](Volume* v) { return vol_mkdir(v, "/docs/sub"); })},
    {"rmdir", mounted([](Volume* v) { return vol_rmdir(v, "empty"); })},
    {"rename-file", mounted([](Volume* v) { return vol_rename(v, "/docs/a.txt", "/a.txt", 0); })},
    {"rename-replace", mounted([](Volume* v) { return vol_rename(v, "b.bin", "/docs/a.txt", 0); })},
    {"rename-dir", mounted([](Volume* v) { return vol_rename(v, "docs", "/empty/docs", 0); })},
};

struct PowerLossCase {
  Copies copies;
  const OpCase* op;
};

void PrintTo(const PowerLossCase& c, std::ostream* os) {
  *os << (c.copies == Copies::TWO_VALID ? "two copies " : "one copy ") << c.op->label;
}

std::string case_name(const ::testing::TestParamInfo<PowerLossCase>& info) {
  std::string name = std::string(info.param.copies == Copies::TWO_VALID ? "TwoCopies_" : "OneCopy_") +
                     info.param.op->label;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
}

std::vector<PowerLossCase> all_cases() {
  std::vector<PowerLossCase> out;
  for (const Copies copies : {Copies::TWO_VALID, Copies::ONE_VALID}) {
    for (const OpCase& op : OPS) out.push_back({copies, &op});
  }
  return out;
}

// Fails the running test for every broken case, with the command line that
// replays the case alone (run from the test binary's directory).
void expect_promise_kept(const PowerLossReport& r) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(" ./quivet_tests --gtest_filter='") +
                             info->test_suite_name() + "." + info->name() + "'";
  for (const std::string& f : r.failures) ADD_FAILURE() << f << filter;
  for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
}

class PowerLossEvery : public ::testing::TestWithParam<PowerLossCase> {};

TEST_P(PowerLossEvery, WriteLeavesBeforeOrAfter) {
  const PowerLossCase& c = GetParam();
  const std::string label = std::string(c.op->label) +
                            (c.copies == Copies::TWO_VALID ? " two-copies" : " one-copy");
  const PowerLossReport r = power_loss_check({label, base_medium(c.copies), c.op->op});
  // A put's data extent and the commit's 511-byte body, each with a cut and
  // three tears; the commit's two one-byte writes can only be cut before.
  EXPECT_GE(r.writes, 3u);
  if (!r.replay) {
    EXPECT_EQ(r.cases, 4 * r.writes - 6);
  }
  expect_promise_kept(r);
  std::printf("[ cases    ] %s: %zu writes, %zu interruptions\n", label.c_str(), r.writes,
              r.cases);
}

// Prints the size of a reordering check, for the record of what was covered.
void report_reordered(const std::string& label, const PowerLossReport& r) {
  std::printf("[ cases    ] %s reordered: %zu writes, %zu media checked, %zu cuts sampled, "
              "at most %zu pending\n",
              label.c_str(), r.writes, r.cases, r.sampled_cuts, r.pending_max);
  ::testing::Test::RecordProperty("reordered_cases", std::to_string(r.cases));
}

// Every interruption above again, with the writes pending since the last sync
// landing in every subset, and the commit's writes torn after every byte. A
// put syncs after its data extent, so the extent and each write of the
// commit are pending alone.
TEST_P(PowerLossEvery, ReorderedWritesLeaveBeforeOrAfter) {
  const PowerLossCase& c = GetParam();
  const std::string label = std::string(c.op->label) +
                            (c.copies == Copies::TWO_VALID ? " two-copies" : " one-copy");
  PowerLossCheck check{label, base_medium(c.copies), c.op->op};
  check.metadata_every_byte = true;
  const PowerLossReport r = power_loss_check_reordered(check);
  EXPECT_GE(r.writes, 3u);
  if (!r.replay) {
    // Data writes: a cut and three tears each; the commit: three cuts and
    // the body torn after each of its 510 inner bytes.
    EXPECT_GE(r.cases, 4 * (r.writes - 3) + 3 + 510);
  }
  EXPECT_EQ(r.sampled_cuts, 0u);
  expect_promise_kept(r);
  report_reordered(label, r);
}

INSTANTIATE_TEST_SUITE_P(Changes, PowerLossEvery, ::testing::ValuesIn(all_cases()), case_name);

// An interrupted format leaves the old volume (nothing written yet), a medium
// that is no volume at all, or the finished empty volume: never a half-made one.
TEST(PowerLoss, FormatNeverMountsHalfMade) {
  for (const uint32_t kib : {16u, 8u}) {
    const std::string label = "format-" + std::to_string(kib) + " over a used 16 KiB volume";
    const MediumOp op = [kib](Backend* b) { return vol_format(b, kib); };
    const PowerLossReport r =
        power_loss_check({label, base_medium(Copies::TWO_VALID), op, VOL_ERR_NOT_VOLUME});
    EXPECT_EQ(r.writes, kib + 3u);  // erase chunks, copy A, copy B, superblock
    if (!r.replay) {
      EXPECT_EQ(r.cases, 4 * r.writes);
    }
    expect_promise_kept(r);
    std::printf("[ cases    ] %s: %zu writes, %zu interruptions\n", label.c_str(), r.writes,
                r.cases);
  }
}

// The same on a medium that reorders. Up to 12 pending writes every subset
// is tried; the cuts of a 16 KiB format with more pending (late in the erase
// chunks and copies written since the barrier after the first chunk) are
// sampled: 256 seeded subsets each, besides none, all, each write alone lost
// and each alone landed.
TEST(PowerLoss, ReorderedFormatNeverMountsHalfMade) {
  for (const uint32_t kib : {16u, 8u}) {
    const std::string label = "format-" + std::to_string(kib) + " over a used 16 KiB volume";
    const MediumOp op = [kib](Backend* b) { return vol_format(b, kib); };
    const PowerLossReport r = power_loss_check_reordered(
        {label, base_medium(Copies::TWO_VALID), op, VOL_ERR_NOT_VOLUME});
    EXPECT_EQ(r.writes, kib + 3u);
    expect_promise_kept(r);
    report_reordered(label, r);
  }
}

using CommitFn = int (*)(Volume*, MetaBlock*);

// A commit that writes the whole new copy at once, verified, then syncs:
// with no sync of its own before the copy, only the caller's barrier keeps
// the copy from reaching the medium before the data.
int commit_in_one_write(Volume* vol, MetaBlock* mb) {
  mb->generation = static_cast<uint16_t>(vol->active.generation + 1);
  MetaBytes raw{};
  meta_seal(mb, raw);
  const uint32_t offset = static_cast<uint32_t>(vol->standby_block) * BLOCK_SIZE;
  if (backend_write_verified(vol->backend, offset, raw.data(), raw.size()) != 0) return VOL_ERR_IO;
  return backend_sync(vol->backend) == 0 ? VOL_OK : VOL_ERR_IO;
}

// The steps of vol_put by hand, with or without the write barrier between
// the data blocks and the commit, ending in the given commit.
MediumOp put_by_hand(const char* path, size_t size, bool barrier, CommitFn commit = vol_commit) {
  return mounted([path, size, barrier, commit](Volume* vol) -> int {
    const std::vector<uint8_t> data = pattern(size, 11, 5);
    uint16_t parent = ROOT_ID;
    uint8_t name[NAME_BYTES];
    int rc = path_split(vol, path, &parent, name);
    if (rc != VOL_OK) return rc;
    int slot = dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name));
    for (int k = 0; slot < 0 && k < ENTRY_SLOTS; ++k) {
      if (vol->active.entries[k].type == ENTRY_FREE) slot = k;
    }
    const uint32_t n = extent_blocks(static_cast<uint32_t>(size));
    uint32_t start = DATA_START;
    while (extent_overlaps(vol->active, start, start + n) ||
           (vol->standby_valid && extent_overlaps(vol->standby, start, start + n))) {
      ++start;
    }
    if (slot < 0 || start + n > vol->total_blocks) return VOL_ERR_NO_SPACE;
    std::vector<uint8_t> extent(n * BLOCK_SIZE, 0);
    std::copy(data.begin(), data.end(), extent.begin());
    if (backend_write_verified_long(vol->backend, start * BLOCK_SIZE, extent.data(),
                                    extent.size()) != 0) {
      return VOL_ERR_IO;
    }
    if (barrier && backend_sync(vol->backend) != 0) return VOL_ERR_IO;
    MetaBlock mb = vol->active;
    DirEntry& e = mb.entries[slot];
    e = DirEntry{};
    std::copy_n(name, NAME_BYTES, e.name.begin());
    e.type = ENTRY_FILE;
    e.parent = parent;
    e.start = static_cast<uint16_t>(start);
    e.size = static_cast<uint16_t>(size);
    e.checksum = data_checksum(data);
    return commit(vol, &mb);
  });
}

// A state that mounts to the new metadata copy while a file of it fails its
// checksum: the commit reached the medium before the data it points at.
bool new_copy_with_bad_file(const VolState& left, const VolState& after) {
  if (left.mount != VOL_OK || left.generation != after.generation) return false;
  return std::any_of(left.tree.begin(), left.tree.end(),
                     [](const VisibleEntry& e) { return e.read == VOL_ERR_CHECKSUM; });
}

// Without the barrier after the data blocks, a disk that reorders may keep
// the new metadata block and lose a data block; with it no subset breaks the
// promise. The hand-driven put with the barrier is vol_put step for step.
// The commit's first step (clearing the copy's magic) is synced before any
// byte of the new copy goes down, so it is a barrier of its own; the missing
// barrier shows with a commit that writes the copy at once.
TEST(PowerLoss, BarrierBeforeCommitIsNeeded) {
  const std::vector<uint8_t> medium = base_medium(Copies::TWO_VALID);
  for (const auto& [path, size] : {std::pair{"new.dat", size_t{1000}}, {"b.bin", size_t{600}}}) {
    SCOPED_TRACE(path);
    MemMedium by_hand(medium);
    MemMedium real(medium);
    Backend hb = mem_backend(&by_hand);
    Backend rb = mem_backend(&real);
    ASSERT_EQ(put_by_hand(path, size, true)(&hb), VOL_OK);
    ASSERT_EQ(put_op(path, size)(&rb), VOL_OK);
    EXPECT_EQ(by_hand.bytes, real.bytes);
    EXPECT_EQ(by_hand.syncs, real.syncs);
    ASSERT_EQ(by_hand.write_log.size(), real.write_log.size());
    for (size_t i = 0; i < real.write_log.size(); ++i) {
      EXPECT_EQ(by_hand.write_log[i].offset, real.write_log[i].offset);
      EXPECT_EQ(by_hand.write_log[i].syncs_before, real.write_log[i].syncs_before);
    }

    const std::string label = std::string("put ") + path + " by hand";
    const PowerLossReport with = power_loss_check_reordered(
        {label + " with barrier", medium, put_by_hand(path, size, true)});
    expect_promise_kept(with);
    EXPECT_GT(with.cases, 0u);
    report_reordered(label + " with barrier", with);

    // A disk that keeps writes in order never shows the missing barrier.
    const PowerLossReport in_order =
        power_loss_check({label + " without barrier", medium, put_by_hand(path, size, false)});
    expect_promise_kept(in_order);

    const PowerLossReport commit_barrier = power_loss_check_reordered(
        {label + " without barrier", medium, put_by_hand(path, size, false)});
    expect_promise_kept(commit_barrier);

    const PowerLossReport without = power_loss_check_reordered(
        {label + " without barrier, commit in one write", medium,
         put_by_hand(path, size, false, commit_in_one_write)});
    EXPECT_TRUE(std::any_of(
        without.broken.begin(), without.broken.end(),
        [&](const VolState& s) { return new_copy_with_bad_file(s, without.after); }));
    report_reordered(label + " without barrier, commit in one write", without);
    std::printf("[ cases    ] %s without barrier, commit in one write: %zu cases broke the "
                "promise\n",
                label.c_str(), without.broken.size());
  }
}

// The reordering medium: reads see every write; after the power is lost the
// synced writes are all there and the pending ones that land are applied in
// issue order, so a later write to the same bytes wins only when it lands.
TEST(PowerLoss, ReorderingMediumKeepsSyncedWritesAndLandsPendingInOrder) {
  MemMedium m(8, 0);
  m.reorder = true;
  Backend b = mem_backend(&m);
  const uint8_t ones[4] = {1, 1, 1, 1};
  const uint8_t twos[4] = {2, 2, 2, 2};
  const uint8_t threes[2] = {3, 3};
  ASSERT_EQ(backend_write(&b, 0, ones, 4), 0);
  ASSERT_EQ(backend_sync(&b), 0);
  ASSERT_EQ(backend_write(&b, 4, twos, 4), 0);
  ASSERT_EQ(backend_write(&b, 3, threes, 2), 0);
  m.tear_write = 4;
  m.tear_keep = 1;
  EXPECT_EQ(backend_write(&b, 0, twos, 4), -1);
  EXPECT_EQ(m.bytes, (std::vector<uint8_t>{2, 1, 1, 3, 3, 2, 2, 2}));
  ASSERT_EQ(m.pending.size(), 3u);
  EXPECT_EQ(mem_after_power_loss(m, {false, false, false}),
            (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(mem_after_power_loss(m, {true, false, false}),
            (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2}));
  EXPECT_EQ(mem_after_power_loss(m, {false, true, true}),
            (std::vector<uint8_t>{2, 1, 1, 3, 3, 0, 0, 0}));
  EXPECT_EQ(mem_after_power_loss(m, {true, true, false}),
            (std::vector<uint8_t>{1, 1, 1, 3, 3, 2, 2, 2}));
}

// The harness itself must see a broken promise: a change that writes its
// metadata before its data leaves a state that is neither before nor after.
TEST(PowerLoss, CatchesMetadataWrittenBeforeData) {
  const std::vector<uint8_t> medium = base_medium(Copies::TWO_VALID);
  const MediumOp careless = mounted([](Volume* vol) {
    const std::vector<uint8_t> data = pattern(600, 5, 2);
    MetaBlock mb = vol->active;
    DirEntry& e = mb.entries[7];
    e = DirEntry{};
    e.name = {'x'};
    e.type = ENTRY_FILE;
    e.start = 20;
    e.size = 600;
    e.checksum = data_checksum(data);
    if (vol_commit(vol, &mb) != VOL_OK) return VOL_ERR_IO;
    for (uint32_t k = 0; k < 3; ++k) {
      std::array<uint8_t, BLOCK_SIZE> block{};
      std::copy_n(data.begin() + k * BLOCK_SIZE, std::min<size_t>(BLOCK_SIZE, 600 - k * 256),
                  block.begin());
      if (backend_write_verified(vol->backend, (20 + k) * BLOCK_SIZE, block.data(), BLOCK_SIZE)) {
        return VOL_ERR_IO;
      }
    }
    return VOL_OK;
  });
  const PowerLossReport r = power_loss_check({"careless", medium, careless});
  EXPECT_EQ(r.writes, 6u);  // the commit's three, then three data blocks
  EXPECT_FALSE(r.failures.empty());
}

}  // namespace
