// The copy-on-write promise: every change interrupted at any write, by a
// power cut before it or by tearing it, leaves the state before or after;
// and so it does on a medium that reorders, where any subset of the writes
// since the last sync may be what reached it.
//
// A failing case prints its name; it replays alone with
//   QUIVET_POWER_CASE='<name>' quivet_tests --gtest_filter='Changes/*:PowerLoss*'
#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/power_loss.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/write.h"

namespace {

enum class Copies { TWO_VALID, ONE_VALID };

// A used 16 KiB volume built by the file operations themselves, so that its
// standby copy is the real previous state; ONE_VALID then spoils the standby.
std::vector<uint8_t> base_medium(Copies copies) {
  Fixture f = Fixture::formatted(16);
  MemMedium m(f.bytes());
  Backend b = mem_backend(&m);
  Volume vol;
  EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  EXPECT_EQ(vol_mkdir(&vol, "docs"), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "/docs/a.txt", pattern(300).data(), 300), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "b.bin", pattern(700, 3, 9).data(), 700), VOL_OK);
  EXPECT_EQ(vol_mkdir(&vol, "empty"), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "c", nullptr, 0), VOL_OK);
  if (copies == Copies::ONE_VALID) {
    m.bytes[static_cast<size_t>(vol.standby_block) * BLOCK_SIZE + 100] ^= 0x40;
  }
  return m.bytes;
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
};

struct PowerLossCase {
  Copies copies;
  const OpCase* op;
};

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

class PowerLossEvery : public ::testing::TestWithParam<PowerLossCase> {};

TEST_P(PowerLossEvery, WriteLeavesBeforeOrAfter) {
  const PowerLossCase& c = GetParam();
  const std::string label = std::string(c.op->label) +
                            (c.copies == Copies::TWO_VALID ? " two-copies" : " one-copy");
  const PowerLossReport r = power_loss_check({label, base_medium(c.copies), c.op->op});
  // Each data block and the metadata block, each with a cut and three tears.
  EXPECT_GE(r.writes, 1u);
  if (!r.replay) {
    EXPECT_EQ(r.cases, 4 * r.writes);
  }
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
  for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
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
// landing in every subset. A put syncs after its data blocks, so only data
// blocks are ever pending together (at most 11 here: every subset is tried);
// the metadata block is pending alone.
TEST_P(PowerLossEvery, ReorderedWritesLeaveBeforeOrAfter) {
  const PowerLossCase& c = GetParam();
  const std::string label = std::string(c.op->label) +
                            (c.copies == Copies::TWO_VALID ? " two-copies" : " one-copy");
  const PowerLossReport r = power_loss_check_reordered({label, base_medium(c.copies), c.op->op});
  EXPECT_GE(r.writes, 1u);
  if (!r.replay) {
    EXPECT_GE(r.cases, 4 * r.writes);
  }
  EXPECT_EQ(r.sampled_cuts, 0u);
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
  for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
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
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
    std::printf("[ cases    ] %s: %zu writes, %zu interruptions\n", label.c_str(), r.writes,
                r.cases);
  }
}

// The same on a medium that reorders. Up to 12 pending writes every subset
// is tried; the cuts of a 16 KiB format that have more pending (the erase
// chunks, both copies and the superblock since the first barrier) are
// sampled: 256 seeded subsets each, besides none, all, each write alone lost
// and each alone landed.
TEST(PowerLoss, ReorderedFormatNeverMountsHalfMade) {
  for (const uint32_t kib : {16u, 8u}) {
    const std::string label = "format-" + std::to_string(kib) + " over a used 16 KiB volume";
    const MediumOp op = [kib](Backend* b) { return vol_format(b, kib); };
    const PowerLossReport r = power_loss_check_reordered(
        {label, base_medium(Copies::TWO_VALID), op, VOL_ERR_NOT_VOLUME});
    EXPECT_EQ(r.writes, kib + 3u);
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
    report_reordered(label, r);
  }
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
  EXPECT_EQ(r.writes, 4u);
  EXPECT_FALSE(r.failures.empty());
}

}  // namespace
