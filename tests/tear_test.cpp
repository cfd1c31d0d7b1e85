// Torn writes at every byte: each change, cut short after any byte of any of
// its writes, on volumes reached by seeded random work and on crafted ones,
// with copy A or B active, the other copy valid, damaged or valid but for its
// magic, and generations equal, 32768 apart, wrapping or (for a damaged
// standby) one ahead of the active copy, must leave a medium that mounts to
// the state before or after, with every file intact. So must two such cuts
// in a row: the second change runs on whatever the first left.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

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

// How the two copies of a state are laid out before the change.
enum class Place { A_ACTIVE, B_ACTIVE };
enum class Standby { VALID, DAMAGED, MAGIC_OFF };
// STANDBY_AHEAD: the standby is one generation ahead of the active copy (a
// newer copy that has since been damaged, which is why it is not active).
enum class Generations { NATURAL, WRAPPING, EQUAL_ZERO, APART_32768, STANDBY_AHEAD };

struct Variant {
  Place place;
  Standby standby;
  Generations generations;
};

std::string variant_name(const Variant& v) {
  static const char* const PLACES[] = {"A-active", "B-active"};
  static const char* const STANDBYS[] = {"standby-valid", "standby-damaged", "standby-magic-off"};
  static const char* const GENS[] = {"gen-n/n-1", "gen-65535/65534", "gen-0/0", "gen-n/n+32768",
                                     "gen-n/n+1"};
  return std::string(PLACES[static_cast<int>(v.place)]) + " " +
         STANDBYS[static_cast<int>(v.standby)] + " " + GENS[static_cast<int>(v.generations)];
}

std::vector<Variant> all_variants() {
  std::vector<Variant> out;
  for (const Standby s : {Standby::VALID, Standby::DAMAGED, Standby::MAGIC_OFF}) {
    for (const Place p : {Place::A_ACTIVE, Place::B_ACTIVE}) {
      for (const Generations g : {Generations::NATURAL, Generations::WRAPPING}) {
        out.push_back({p, s, g});
      }
    }
    // Equal generations and generations 32768 apart both make copy A current.
    for (const Generations g : {Generations::EQUAL_ZERO, Generations::APART_32768}) {
      out.push_back({Place::A_ACTIVE, s, g});
    }
    // Only an invalid copy can be ahead of the active one.
    if (s == Standby::VALID) continue;
    for (const Place p : {Place::A_ACTIVE, Place::B_ACTIVE}) {
      out.push_back({p, s, Generations::STANDBY_AHEAD});
    }
  }
  return out;
}

void put_sealed(MetaBlock mb, std::vector<uint8_t>* medium, uint32_t offset) {
  meta_seal(&mb, std::span<uint8_t, META_BYTES>(medium->data() + offset, META_BYTES));
}

// The state's active copy and its standby (the state before it), laid out
// as the variant says. Files and data blocks stay where they are.
std::vector<uint8_t> apply_variant(const std::vector<uint8_t>& medium, const Variant& v) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  Volume vol;
  EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  MetaBlock active = vol.active;
  MetaBlock standby = vol.standby_valid ? vol.standby : vol.active;
  const uint16_t g = active.generation;
  switch (v.generations) {
    case Generations::NATURAL: standby.generation = static_cast<uint16_t>(g - 1); break;
    case Generations::WRAPPING:
      active.generation = 65535;
      standby.generation = 65534;
      break;
    case Generations::EQUAL_ZERO: active.generation = standby.generation = 0; break;
    case Generations::APART_32768: standby.generation = static_cast<uint16_t>(g + 32768); break;
    case Generations::STANDBY_AHEAD: standby.generation = static_cast<uint16_t>(g + 1); break;
  }
  std::vector<uint8_t> out = medium;
  const bool a_active = v.place == Place::A_ACTIVE;
  const uint32_t active_at = a_active ? META_A_OFFSET : META_B_OFFSET;
  const uint32_t standby_at = a_active ? META_B_OFFSET : META_A_OFFSET;
  put_sealed(active, &out, active_at);
  put_sealed(standby, &out, standby_at);
  // Valid but for its magic: the copy's own word sum still counts "DIR2".
  if (v.standby == Standby::MAGIC_OFF) out[standby_at] = 0;
  if (v.standby == Standby::DAMAGED) out[standby_at + 100] ^= 0x40;
  return out;
}

struct State {
  std::string name;
  std::vector<uint8_t> medium;
  TearPlan plan;
};

constexpr uint64_t RANDOM_STATES = 600;
constexpr uint64_t EVERY_DATA_BYTE_EACH = 25;  // every 25th random state tears data writes fully

// The crafted volumes under every variant, then each random state under one
// variant in turn. Writes to blocks 0-4 are always torn after every byte;
// data writes too on each crafted volume's first variant and every 25th
// random state, on the others after sampled bytes (see TearPlan).
std::vector<State> all_states() {
  const std::vector<Variant> variants = all_variants();
  std::vector<State> out;
  const std::pair<const char*, std::vector<uint8_t>> crafted[] = {
      {"formatted-8", Fixture::formatted(8).bytes()},
      {"sample-tree", (sample_tree().seal(), sample_tree().bytes())},
      {"used-16", used_medium()},
  };
  for (const auto& [name, medium] : crafted) {
    for (const Variant& v : variants) {
      TearPlan plan;
      plan.every_data_byte = &v == &variants.front();
      out.push_back({std::string(name) + " " + variant_name(v), apply_variant(medium, v), plan});
    }
  }
  for (uint64_t seed = 1; seed <= RANDOM_STATES; ++seed) {
    const Variant& v = variants[seed % variants.size()];
    TearPlan plan;
    plan.every_data_byte = seed % EVERY_DATA_BYTE_EACH == 0;
    plan.seed = seed;
    out.push_back({"workload " + std::to_string(seed) + " " + variant_name(v),
                   apply_variant(workload_medium(seed), v), plan});
  }
  return out;
}


// The states are checked in four shards (state number modulo 4), so that
// CTest can run them side by side.
constexpr size_t SHARDS = 4;

class TearShard : public ::testing::TestWithParam<size_t> {};

TEST_P(TearShard, EveryByteOfEveryChangeLeavesBeforeOrAfter) {
  static const std::vector<State> states = all_states();
  TearTotals totals;
  size_t checked = 0;
  for (size_t i = GetParam(); i < states.size(); i += SHARDS) {
    const State& s = states[i];
    ++checked;
    for (const ChangeKind& kind : change_kinds()) {
      const TearReport r =
          tear_check({s.name + " " + kind.label, s.medium, change_op(kind), 0, s.plan, {}});
      if (r.applies) totals.add(r);
    }
  }
  std::printf("[ cases    ] %zu of %zu states\n", checked, states.size());
  totals.print("one cut");
  EXPECT_EQ(totals.third, 0u);
  EXPECT_GT(totals.checks, 1000u);
}

INSTANTIATE_TEST_SUITE_P(States, TearShard, ::testing::Range<size_t>(0, SHARDS));

// Two cuts in a row: a change torn at every byte, then on each medium that
// left, a second change torn at every byte again. Drawn per state: the two
// kinds. Data writes are torn at sampled bytes.
TEST(Tear, SecondChangeAfterATornOneLeavesBeforeOrAfter) {
  constexpr uint64_t STATES = 100;
  const std::vector<Variant> variants = all_variants();
  TearTotals first;
  TearTotals second;
  for (uint64_t seed = 1; seed <= STATES; ++seed) {
    std::mt19937_64 rng(seed * 7919u);
    const Variant& v = variants[(seed * 5) % variants.size()];
    const std::vector<uint8_t> medium = apply_variant(workload_medium(seed + 10000), v);
    const ChangeKind& k1 = change_kinds()[rng() % change_kinds().size()];
    const ChangeKind& k2 = change_kinds()[rng() % change_kinds().size()];
    TearPlan sampled;
    sampled.every_data_byte = false;
    sampled.seed = seed;
    const std::string name = "workload " + std::to_string(seed + 10000) + " " + variant_name(v);
    const TearReport r1 = tear_check(
        {name + " " + k1.label, medium, change_op(k1), 0, sampled, {}},
        [&](const std::vector<uint8_t>& left) {
          const TearReport r2 =
              tear_check({name + " " + k1.label + " torn, then " + k2.label, left, change_op(k2), 0,
                          sampled, {}});
          if (r2.applies) second.add(r2);
        });
    if (r1.applies) first.add(r1);
  }
  first.print("first cut");
  second.print("second cut");
  EXPECT_EQ(first.third + second.third, 0u);
  EXPECT_GT(second.checks, 500u);
}

// Format writes over a used volume: an interrupted one leaves the old
// volume, a medium that is no volume, or the new empty volume.
TEST(Tear, FormatLeavesOldNoneOrNew) {
  TearTotals totals;
  for (const uint32_t kib : {8u, 16u}) {
    for (const std::vector<uint8_t>& medium : {used_medium(), workload_medium(77)}) {
      const MediumOp op = [kib](Backend* b) { return vol_format(b, kib); };
      TearPlan plan;
      plan.every_data_byte = true;
      const TearReport r =
          tear_check({"format-" + std::to_string(kib), medium, op, VOL_ERR_NOT_VOLUME, plan, {}});
      EXPECT_TRUE(r.applies);
      totals.add(r);
    }
  }
  totals.print("format");
  EXPECT_EQ(totals.third, 0u);
}

}  // namespace
