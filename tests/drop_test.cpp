// Dropped writes: a medium that answers a write as done without storing it
// (a bad contact, a cartridge half out) must not open a way to a third
// state. Each write of a change is dropped in turn, and then the power is
// cut after every later write, torn after every byte of the metadata writes
// and after sampled bytes of the data writes; two writes of a change are
// dropped as well. Whatever the medium then holds mounts to the state before
// the change or the state after it, with every file intact, and a change
// that still reports success has left exactly the medium it leaves without
// the drops. Format over a used volume, with any one erase write dropped,
// leaves the old volume whole, no volume, or the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/changes.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/tear.h"
#include "tests/support/tear_totals.h"
#include "tests/support/workload.h"
#include "volume/format.h"
#include "volume/modify.h"
#include "volume/write.h"

namespace {

// Whether the change, run on medium, writes a metadata copy that the copy it
// replaces would pass for, were the first byte of the old one still there
// and the rest a mix of new bytes and old ones behind them: the mixes that
// only the word sum stands against.
bool word_sum_cancels(const std::vector<uint8_t>& medium, const ChangeKind& kind) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  if (change_op(kind)(&b) != VOL_OK) return false;
  for (const uint32_t at : {META_A_OFFSET, META_B_OFFSET}) {
    const auto old_copy = medium.begin() + at;
    const auto new_copy = m.bytes.begin() + at;
    if (std::equal(old_copy, old_copy + META_BYTES, new_copy)) continue;
    std::vector<uint8_t> mix(old_copy, old_copy + META_BYTES);
    if (!std::equal(mix.begin(), mix.begin() + 4, "DIR2")) return false;
    for (size_t k = 1; k + 1 < META_BYTES; ++k) {
      mix[k] = new_copy[static_cast<std::ptrdiff_t>(k)];
      const bool differs = !std::equal(mix.begin(), mix.end(), new_copy);
      if (differs && std::equal(mix.begin(), mix.begin() + 4, "DIR2") && word_sum(mix) == 0) {
        return true;
      }
    }
  }
  return false;
}

struct Case {
  std::string name;
  std::vector<uint8_t> medium;
  const ChangeKind* kind;  // null: every kind
  uint64_t seed;
};

constexpr uint64_t RANDOM_STATES = 600;
constexpr uint64_t CANCELLING_SCAN = 4000;  // workloads searched for cancelling mixes
constexpr size_t CANCELLING_KEPT = 12;

const ChangeKind* kind_named(const char* label) {
  for (const ChangeKind& k : change_kinds()) {
    if (std::string(k.label) == label) return &k;
  }
  return nullptr;
}

// The rmdir volume, the crafted volumes, volumes of seeded random work, and
// changes on further random volumes whose mixes the word sum passes.
std::vector<Case> all_cases() {
  std::vector<Case> out;
  out.push_back({"seven-dirs", seven_dirs_medium(), kind_named("rmdir"), 1});
  out.push_back({"formatted-8", Fixture::formatted(8).bytes(), nullptr, 2});
  out.push_back({"sample-tree", (sample_tree().seal(), sample_tree().bytes()), nullptr, 3});
  out.push_back({"used-16", used_medium(), nullptr, 4});
  for (uint64_t seed = 1; seed <= RANDOM_STATES; ++seed) {
    out.push_back({"workload " + std::to_string(seed), workload_medium(seed), nullptr, seed});
  }
  size_t kept = 0;
  for (uint64_t seed = 30001; seed < 30001 + CANCELLING_SCAN && kept < CANCELLING_KEPT; ++seed) {
    const std::vector<uint8_t> medium = workload_medium(seed);
    for (const ChangeKind& k : change_kinds()) {
      if (!word_sum_cancels(medium, k)) continue;
      out.push_back({"cancelling workload " + std::to_string(seed), medium, &k, seed});
      ++kept;
      break;
    }
  }
  EXPECT_EQ(kept, CANCELLING_KEPT) << "too few cancelling changes found";
  return out;
}


// The writes of the change run whole, or 0 when it does not apply.
size_t writes_of(const std::vector<uint8_t>& medium, const MediumOp& op) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  const int rc = op(&b);
  return rc == VOL_OK && m.bytes != medium ? m.write_log.size() : 0;
}

// Data writes are torn after sampled bytes, metadata writes after every byte.
TearPlan sampled(uint64_t seed) {
  TearPlan plan;
  plan.every_data_byte = false;
  plan.seed = seed;
  return plan;
}

constexpr size_t SHARDS = 4;

class DropShard : public ::testing::TestWithParam<size_t> {};

TEST_P(DropShard, EachWriteDroppedThenCutLeavesBeforeOrAfter) {
  static const std::vector<Case> cases = all_cases();
  TearTotals totals;
  for (size_t i = GetParam(); i < cases.size(); i += SHARDS) {
    const Case& c = cases[i];
    for (const ChangeKind& kind : change_kinds()) {
      if (c.kind != nullptr && c.kind != &kind) continue;
      const MediumOp op = change_op(kind);
      const size_t writes = writes_of(c.medium, op);
      for (size_t d = 1; d <= writes; ++d) {
        const std::string label =
            c.name + " " + kind.label + " write " + std::to_string(d) + " dropped";
        totals.add(tear_check({label, c.medium, op, 0, sampled(c.seed), {static_cast<int>(d)}}));
      }
    }
  }
  totals.print("one write dropped, then cut");
  EXPECT_EQ(totals.third + totals.false_success, 0u);
  EXPECT_GT(totals.checks, 300u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DropShard, ::testing::Range<size_t>(0, SHARDS));

// Two writes of one change dropped, the second counted in the run the first
// drop leaves; then cut as above.
TEST(Drop, TwoWritesDroppedThenCutLeavesBeforeOrAfter) {
  TearTotals totals;
  std::vector<Case> cases = {{"seven-dirs", seven_dirs_medium(), kind_named("rmdir"), 1},
                             {"used-16", used_medium(), nullptr, 4}};
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    cases.push_back({"workload " + std::to_string(seed + 500), workload_medium(seed + 500),
                     nullptr, seed});
  }
  for (const Case& c : cases) {
    for (const ChangeKind& kind : change_kinds()) {
      if (c.kind != nullptr && c.kind != &kind) continue;
      const MediumOp op = change_op(kind);
      const size_t writes = writes_of(c.medium, op);
      for (size_t d1 = 1; d1 <= writes; ++d1) {
        for (size_t d2 = d1 + 1; d2 <= writes; ++d2) {
          const std::string label = c.name + " " + kind.label + " writes " + std::to_string(d1) +
                                    " and " + std::to_string(d2) + " dropped";
          totals.add(tear_check({label, c.medium, op, 0, sampled(c.seed),
                                 {static_cast<int>(d1), static_cast<int>(d2)}}));
        }
      }
    }
  }
  totals.print("two writes dropped, then cut");
  EXPECT_EQ(totals.third + totals.false_success, 0u);
  EXPECT_GT(totals.checks, 100u);
}

// Format over a used volume with one erase write dropped, then cut after
// every byte of every later write: the old volume with every file intact,
// no volume, or the new one. A dropped erase of a block the new volume does
// not use leaves no trace it can see, so a format that reports success is
// judged by its state, not by its bytes.
TEST(Drop, FormatWithAnEraseDroppedLeavesOldNoneOrNew) {
  size_t runs = 0;
  size_t points = 0;
  size_t third = 0;
  for (const uint32_t kib : {8u, 16u}) {
    for (const std::vector<uint8_t>& medium : {used_medium(), workload_medium(77)}) {
      const MediumOp op = [kib](Backend* b) { return vol_format(b, kib); };
      MemMedium whole(medium);
      Backend b = mem_backend(&whole);
      ASSERT_EQ(op(&b), VOL_OK);
      for (size_t d = 1; d <= whole.write_log.size(); ++d) {
        if (whole.write_log[d - 1].offset == META_A_OFFSET) break;  // the erase writes only
        TearPlan plan;
        plan.every_data_byte = true;
        const TearReport r = tear_check({"format-" + std::to_string(kib) + " erase write " +
                                             std::to_string(d) + " dropped",
                                         medium, op, VOL_ERR_NOT_VOLUME, plan,
                                         {static_cast<int>(d)}});
        ++runs;
        points += r.points;
        third += r.third;
        if (r.third != 0) ADD_FAILURE() << r.failures.front();
      }
    }
  }
  std::printf("[ cases    ] format, one erase write dropped, then cut: %zu runs, %zu tear "
              "points, %zu third states\n", runs, points, third);
  EXPECT_EQ(third, 0u);
  EXPECT_GT(runs, 4u);
}

}  // namespace
