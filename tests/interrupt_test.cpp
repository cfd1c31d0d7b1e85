// The copy-on-write promise: every change interrupted at any write, by a
// power cut before it or by tearing it, leaves the state before or after.
#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/power_loss.h"
#include "volume/format.h"
#include "volume/modify.h"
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
  EXPECT_EQ(r.cases, 4 * r.writes);
  for (const std::string& f : r.failures) ADD_FAILURE() << f;
  for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
  std::printf("[ cases    ] %s: %zu writes, %zu interruptions\n", label.c_str(), r.writes,
              r.cases);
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
    EXPECT_EQ(r.cases, 4 * r.writes);
    for (const std::string& f : r.failures) ADD_FAILURE() << f;
    for (const std::string& t : r.torn_accepted) ADD_FAILURE() << "word sum accepted " << t;
    std::printf("[ cases    ] %s: %zu writes, %zu interruptions\n", label.c_str(), r.writes,
                r.cases);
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
