// The folder's writer, balanced_put: one file alone on a volume can be
// rewritten and grown at any size up to half the data area, in any order;
// its fits answer is its result; and an interrupted put leaves the old
// state or the new one.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "tests/support/balanced.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/mounted.h"
#include "tests/support/power_loss.h"
#include "tests/support/tear.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/write.h"

namespace {

constexpr uint32_t SIZES_KIB[] = {8, 10, 16, 32, 64};

// Half the data area, rounded down: 13, 17, 29, 61 or 125 blocks.
uint32_t half_blocks(uint32_t kib) { return (kib * 4 - DATA_START - 1) / 2; }

// A medium that checks, at each write to the data area, that no file of
// either metadata copy it holds at that moment (of a valid one) uses the
// blocks written: the copy-on-write promise, judged from the medium alone.
struct CowGuard {
  MemMedium* m;
  Backend inner;
  std::vector<std::string> faults;

  explicit CowGuard(MemMedium* medium) : m(medium), inner(mem_backend(medium)) {}

  Backend backend() {
    Backend b = inner;
    b.state = this;
    b.read = [](void* s, uint32_t offset, uint8_t* buf, size_t len) {
      Backend* in = &static_cast<CowGuard*>(s)->inner;
      return in->read(in->state, offset, buf, len);
    };
    b.sync = [](void* s) {
      Backend* in = &static_cast<CowGuard*>(s)->inner;
      return in->sync(in->state);
    };
    b.write = [](void* s, uint32_t offset, const uint8_t* data, size_t len) {
      auto* g = static_cast<CowGuard*>(s);
      g->check(offset, len);
      return g->inner.write(g->inner.state, offset, data, len);
    };
    return b;
  }

  void check(uint32_t offset, size_t len) {
    if (offset < DATA_START * BLOCK_SIZE || len == 0) return;
    MemMedium now(m->bytes);
    Backend b = mem_backend(&now);
    Volume v{};
    if (vol_mount(&v, &b) != VOL_OK) return;
    const auto first = static_cast<uint16_t>(offset / BLOCK_SIZE);
    const auto end = static_cast<uint16_t>((offset + len + BLOCK_SIZE - 1) / BLOCK_SIZE);
    if (extent_overlaps(v.active, first, end) ||
        (v.standby_valid && extent_overlaps(v.standby, first, end))) {
      faults.push_back("data written over blocks " + std::to_string(first) + "-" +
                       std::to_string(end - 1) + ", which a metadata copy uses");
    }
  }
};

bool same_meta(const MetaBlock& x, const MetaBlock& y) {
  MetaBytes xb{}, yb{};
  meta_encode(x, xb);
  meta_encode(y, yb);
  return xb == yb;
}

std::vector<uint8_t> random_bytes(size_t size, std::mt19937_64& rng) {
  std::vector<uint8_t> data(size);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
  return data;
}

std::string sizes_text(const std::vector<size_t>& sizes, size_t upto) {
  std::string s;
  for (size_t i = 0; i <= upto && i < sizes.size(); ++i) s += " " + std::to_string(sizes[i]);
  return s;
}

struct SequenceFigures {
  size_t steps = 0;
  size_t cleared = 0;  // steps that cleared the standby copy before their data
};

// Whether the put whose first write call is log[first] cleared the standby
// copy before its data: that write is the one byte at a copy's first byte.
bool cleared_first(const std::vector<MemWrite>& log, size_t first) {
  return first < log.size() && log[first].len == 1 &&
         (log[first].offset == META_A_OFFSET || log[first].offset == META_B_OFFSET) &&
         first + 1 < log.size() && log[first + 1].offset >= DATA_START * BLOCK_SIZE;
}

// Writes /f at each size in turn with balanced_put, on a formatted
// volume that holds nothing else. Each step must be foretold by fits,
// succeed in one commit, write no block either valid copy uses, and leave a
// medium that mounts and holds /f, byte for byte, and nothing else.
void run_sequence(uint32_t kib, const std::vector<size_t>& sizes, uint64_t seed,
                  const std::string& label, SequenceFigures* figures) {
  MemMedium m(Fixture::formatted(kib).bytes());
  CowGuard guard(&m);
  Backend b = guard.backend();
  Volume vol{};
  ASSERT_EQ(vol_mount(&vol, &b), VOL_OK);
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto where = [&] {
      return label + ", step " + std::to_string(i + 1) + " of sizes" + sizes_text(sizes, i);
    };
    const std::vector<uint8_t> data = random_bytes(sizes[i], rng);
    const uint16_t generation = vol.active.generation;
    const size_t first_write = m.write_log.size();
    ASSERT_TRUE(balanced_put_fits(&vol, "/f", data.size()))
        << where() << ": " << vol_free_blocks(&vol) << " blocks free";
    ASSERT_EQ(balanced_put(&vol, "/f", data.data(), data.size()), VOL_OK)
        << where() << ": " << vol_free_blocks(&vol) << " blocks free";
    ASSERT_TRUE(guard.faults.empty()) << where() << ": " << guard.faults.front();
    const VolState left = vol_state_of(m.bytes);
    ASSERT_EQ(left.mount, VOL_OK) << where();
    ASSERT_EQ(left.verify, VOL_OK) << where();
    ASSERT_EQ(left.tree.size(), 1u) << where() << ": " << vol_state_describe(left);
    ASSERT_EQ(left.tree[0].path, "/f") << where();
    ASSERT_EQ(left.tree[0].read, VOL_OK) << where();
    ASSERT_TRUE(left.tree[0].bytes == data) << where();
    const auto commits = static_cast<uint16_t>(left.generation - generation);
    ASSERT_EQ(commits, 1) << where();
    ++figures->steps;
    figures->cleared += cleared_first(m.write_log, first_write) ? 1 : 0;
  }
}

// Sizes drawn for a rewrite: often the largest the promise covers, or none;
// else anything up to it.
std::vector<size_t> drawn_sizes(uint32_t kib, uint64_t seed, size_t count) {
  const size_t max = half_blocks(kib) * BLOCK_SIZE;
  std::mt19937_64 rng(seed);
  std::vector<size_t> out;
  for (size_t i = 0; i < count; ++i) {
    switch (rng() % 6) {
      case 0:
      case 1: out.push_back(max); break;
      case 2: out.push_back(rng() % 2 == 0 ? 0 : 1 + rng() % BLOCK_SIZE); break;
      case 3: out.push_back(max - rng() % (3 * BLOCK_SIZE)); break;
      default: out.push_back(rng() % (max + 1)); break;
    }
  }
  return out;
}

constexpr uint64_t REWRITE_SEEDS = 12;
constexpr size_t REWRITES = 150;

TEST(RoomPromise, RewritesInAnyOrderOfSizes) {
  for (const uint32_t kib : SIZES_KIB) {
    const size_t max = half_blocks(kib) * BLOCK_SIZE;
    const std::vector<std::vector<size_t>> fixed = {
        {512, max, max},  // the copy that failed third on 64 KiB
        {max, max, max, max, max, max},
        {0, max, 0, max, 0, max, 1, max},
        {max, max - 1, max - 256, max - 257, max / 2, max / 2 + 256, max, 1},
    };
    SequenceFigures figures;
    for (size_t k = 0; k < fixed.size(); ++k) {
      run_sequence(kib, fixed[k], k, std::to_string(kib) + " KiB fixed " + std::to_string(k),
                   &figures);
      if (HasFatalFailure()) return;
    }
    for (uint64_t seed = 1; seed <= REWRITE_SEEDS; ++seed) {
      run_sequence(kib, drawn_sizes(kib, seed, REWRITES), seed,
                   std::to_string(kib) + " KiB seed " + std::to_string(seed), &figures);
      if (HasFatalFailure()) return;
    }
    std::printf("[ figures  ] %u KiB: %zu rewrites up to %zu bytes, %zu cleared the standby "
                "copy first\n",
                kib, figures.steps, max, figures.cleared);
  }
}

// A file grown from nothing by appends of a fixed step, to the largest size
// the promise covers, cut back to nothing, and grown again.
TEST(RoomPromise, AppendsInSteps) {
  for (const uint32_t kib : SIZES_KIB) {
    const size_t max = half_blocks(kib) * BLOCK_SIZE;
    for (const size_t step : {500, 2000, 4000}) {
      std::vector<size_t> sizes;
      for (int round = 0; round < 2; ++round) {
        for (size_t size = 0; size < max; size += step) sizes.push_back(size);
        sizes.push_back(max);
      }
      SequenceFigures figures;
      run_sequence(kib, sizes, step, std::to_string(kib) + " KiB appends of " +
                   std::to_string(step), &figures);
      if (HasFatalFailure()) return;
      std::printf("[ figures  ] %u KiB appends of %zu: %zu puts, %zu cleared the standby copy "
                  "first\n",
                  kib, step, figures.steps, figures.cleared);
    }
  }
}

// Every state one file can reach through balanced_put on a formatted
// volume of kib KiB, at sizes of 1 to H blocks in any order: from each, every
// size must be stored, over no block that either copy uses (or, when it
// cleared the standby copy first, that the active copy uses). Where the
// file's version and the one before it lie is the whole state, so the walk
// is a proof for that volume size. It counts the states it found.
size_t explore_every_state(uint32_t kib) {
  const uint32_t half = half_blocks(kib);
  MemMedium m(Fixture::formatted(kib).bytes());
  Backend b = mem_backend(&m);
  Volume start{};
  EXPECT_EQ(vol_mount(&start, &b), VOL_OK);
  using Extent = std::tuple<uint16_t, uint32_t>;  // first block, blocks; (0, 0) for none
  const auto extent = [](const MetaBlock& mb) {
    const DirEntry& e = mb.entries[0];
    return e.type == ENTRY_FILE ? Extent{e.start, extent_blocks(e.size)} : Extent{0, 0};
  };
  const auto overlaps = [](const Extent& x, const Extent& y) {
    const auto [xs, xn] = x;
    const auto [ys, yn] = y;
    return xn != 0 && yn != 0 && extents_overlap(xs, xs + xn, ys, ys + yn);
  };
  std::set<std::tuple<Extent, Extent>> seen{{extent(start.active), extent(start.standby)}};
  std::deque<Volume> todo{start};
  const std::vector<uint8_t> data = pattern(half * BLOCK_SIZE);
  while (!todo.empty()) {
    const Volume from = todo.front();
    todo.pop_front();
    for (uint32_t n = 1; n <= half; ++n) {
      m.write_log.clear();
      m.read_lens.clear();
      Volume to = from;
      const auto where = [&] {
        return std::to_string(kib) + " KiB, " + std::to_string(n) + " blocks over the file at " +
               std::to_string(std::get<0>(extent(from.active))) + ", the one before at " +
               std::to_string(std::get<0>(extent(from.standby)));
      };
      if (balanced_put(&to, "f", data.data(), n * BLOCK_SIZE) != VOL_OK) {
        ADD_FAILURE() << where() << ": not stored";
        return seen.size();
      }
      const bool cleared = cleared_first(m.write_log, 0);
      const Extent placed = extent(to.active);
      if (overlaps(placed, extent(from.active)) ||
          (!cleared && overlaps(placed, extent(from.standby)))) {
        ADD_FAILURE() << where() << ": stored over blocks in use";
        return seen.size();
      }
      if (seen.insert({placed, extent(to.standby)}).second) todo.push_back(to);
    }
  }
  return seen.size();
}

TEST(RoomPromise, EveryReachableStateOf8KiB) {
  const size_t states = explore_every_state(8);
  std::printf("[ figures  ] 8 KiB: %zu states, every size stored from each\n", states);
}

TEST(SlowRoomPromise, EveryReachableStateOf10And16KiB) {
  for (const uint32_t kib : {10u, 16u}) {
    const size_t states = explore_every_state(kib);
    std::printf("[ figures  ] %u KiB: %zu states, every size stored from each\n", kib, states);
  }
}

// What no placement can mend: a file that vol_put left across the middle.
// A (blocks 5-104) and F (105-229), then A removed: F's next version must
// avoid F's blocks, which leaves it 100 blocks below and 26 above. Until it
// has been rewritten at no more than 100 blocks it cannot take 125; after
// that, it can at every rewrite.
TEST(RoomPromise, FileLeftAcrossTheMiddleByPut) {
  Mounted v(Fixture::formatted(64));
  ASSERT_EQ(vol_put(&v.vol, "a", pattern(25600).data(), 25600), VOL_OK);
  ASSERT_EQ(vol_put(&v.vol, "f", pattern(32000).data(), 32000), VOL_OK);
  ASSERT_EQ(vol_remove(&v.vol, "a"), VOL_OK);
  ASSERT_EQ(v.vol.active.entries[1].start, 105);

  const int writes = v.m.writes;
  const uint16_t generation = v.vol.active.generation;
  EXPECT_FALSE(balanced_put_fits(&v.vol, "f", 100 * BLOCK_SIZE + 1));
  EXPECT_EQ(balanced_put(&v.vol, "f", pattern(32000, 3).data(), 32000), VOL_ERR_NO_SPACE);
  EXPECT_EQ(balanced_put(&v.vol, "f", pattern(25601, 3).data(), 25601), VOL_ERR_NO_SPACE);
  EXPECT_EQ(v.m.writes, writes);

  // 25 blocks fit above F as the copies stand: the highest such run, one commit.
  {
    Mounted w(v.m.bytes);
    ASSERT_TRUE(balanced_put_fits(&w.vol, "f", 6400));
    ASSERT_EQ(balanced_put(&w.vol, "f", pattern(6400, 5).data(), 6400), VOL_OK);
    EXPECT_EQ(w.vol.active.entries[1].start, 231);
    EXPECT_EQ(w.vol.active.generation, generation + 1);
  }
  // 100 blocks fit only below F, in A's blocks, once the standby copy that
  // holds A is cleared: still one commit.
  ASSERT_TRUE(balanced_put_fits(&v.vol, "f", 25600));
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(25600, 5).data(), 25600), VOL_OK);
  EXPECT_EQ(v.vol.active.entries[1].start, 5);
  EXPECT_EQ(v.vol.active.generation, generation + 1);
  // From there on, up and down at 125 blocks.
  const uint16_t starts[] = {131, 5, 131, 5};
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> data = pattern(32000, static_cast<uint8_t>(9 + i));
    ASSERT_EQ(balanced_put(&v.vol, "f", data.data(), data.size()), VOL_OK) << i;
    EXPECT_EQ(v.vol.active.entries[1].start, starts[i]) << i;
    const VolState left = vol_state_of(v.m.bytes);
    ASSERT_EQ(left.tree.size(), 1u);
    EXPECT_TRUE(left.tree[0].bytes == data) << i;
  }
}

// The tree of a state by path, for comparing trees whatever the slots.
std::map<std::string, VisibleEntry> by_path(const VolState& s) {
  std::map<std::string, VisibleEntry> out;
  for (const VisibleEntry& e : s.tree) out[e.path] = e;
  return out;
}

// A volume of any size made by vol_put, balanced_put and removals of
// files up to half the volume, so that files lie anywhere.
std::vector<uint8_t> mixed_medium(uint64_t seed) {
  std::mt19937_64 rng(seed);
  const uint32_t kib = SIZES_KIB[rng() % 5];
  const size_t data_bytes = (kib * 4 - DATA_START) * BLOCK_SIZE;
  MemMedium m(Fixture::formatted(kib).bytes());
  Backend b = mem_backend(&m);
  Volume vol{};
  EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  static const char* const NAMES[] = {"a", "b", "c", "d", "e", "f"};
  const int changes = 1 + static_cast<int>(rng() % 30);
  for (int i = 0; i < changes; ++i) {
    const char* name = NAMES[rng() % 6];
    const std::vector<uint8_t> data = random_bytes(rng() % (data_bytes / 2), rng);
    switch (rng() % 4) {
      case 0: vol_put(&vol, name, data.data(), data.size()); break;
      case 1:
      case 2: balanced_put(&vol, name, data.data(), data.size()); break;
      default: vol_remove(&vol, name); break;
    }
  }
  return m.bytes;
}

constexpr uint64_t FITS_SEEDS = 150;

// On volumes of seeded work, fits is true exactly when the put succeeds; a
// refusal is vol_put's own code, writes nothing and leaves the Volume as it
// was; whatever vol_put can store, balanced_put can; and a success
// changes the one file and nothing else, over no block either copy uses.
TEST(RoomFits, AgreesWithThePut) {
  size_t probes = 0;
  size_t fitted = 0;
  for (uint64_t seed = 1; seed <= 2 * FITS_SEEDS; ++seed) {
    const std::vector<uint8_t> medium =
        seed <= FITS_SEEDS ? workload_medium(seed) : mixed_medium(seed);
    const VolState before = vol_state_of(medium);
    if (before.mount != VOL_OK) continue;
    std::mt19937_64 rng(seed);
    const uint32_t data_bytes = (before.total_blocks - DATA_START) * BLOCK_SIZE;
    std::vector<std::string> paths = {"/new", "/d0/new", "/nodir/x", "/", "/bad name",
                                      "/thirteen.char"};
    for (const VisibleEntry& e : before.tree) paths.push_back(e.path);
    for (const std::string& path : paths) {
      const size_t sizes[] = {0, rng() % (data_bytes / 2 + 1), rng() % (data_bytes + 1),
                              data_bytes, FILE_MAX + 1};
      for (const size_t size : sizes) {
        const std::string where = "seed " + std::to_string(seed) + " " + path + " " +
                                  std::to_string(size) + " bytes";
        const std::vector<uint8_t> data = random_bytes(size, rng);
        Mounted first_fit(medium);
        const int put_rc = vol_put(&first_fit.vol, path.c_str(), data.data(), size);

        MemMedium m(medium);
        CowGuard guard(&m);
        Backend b = guard.backend();
        Volume vol{};
        ASSERT_EQ(vol_mount(&vol, &b), VOL_OK) << where;
        const bool fits = balanced_put_fits(&vol, path.c_str(), size);
        const Volume was = vol;
        const int rc = balanced_put(&vol, path.c_str(), data.data(), size);
        ++probes;
        fitted += fits ? 1 : 0;
        ASSERT_EQ(fits, rc == VOL_OK) << where << ": " << rc;
        if (put_rc == VOL_OK) {
          ASSERT_EQ(rc, VOL_OK) << where;
        }
        if (rc != VOL_OK) {
          if (put_rc != VOL_ERR_NO_SPACE) {
            ASSERT_EQ(rc, put_rc) << where;
          }
          ASSERT_TRUE(rc == VOL_ERR_NO_SPACE || rc == VOL_ERR_INVALID || rc == VOL_ERR_IS_DIR ||
                      rc == VOL_ERR_NOT_FOUND || rc == VOL_ERR_NOT_DIR)
              << where << ": " << rc;
          ASSERT_EQ(m.writes, 0) << where;
          ASSERT_TRUE(same_meta(was.active, vol.active)) << where;
          continue;
        }
        ASSERT_TRUE(guard.faults.empty()) << where << ": " << guard.faults.front();
        const VolState after = vol_state_of(m.bytes);
        std::map<std::string, VisibleEntry> expected = by_path(before);
        std::string stored = path;
        if (stored.front() != '/') stored = "/" + stored;
        expected[stored] = VisibleEntry{stored, ENTRY_FILE, VOL_OK, data};
        ASSERT_EQ(after.verify, VOL_OK) << where;
        ASSERT_TRUE(by_path(after) == expected) << where << ": " << vol_state_describe(after);
      }
    }
  }
  std::printf("[ figures  ] %zu probes, %zu fitted and were stored\n", probes, fitted);
}

// The volume the third rewrite of a largest file starts from, on the
// smallest volume: two versions in the two halves, one in each copy.
std::vector<uint8_t> two_halves_medium() {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  Mounted v(Fixture::formatted(8));
  EXPECT_EQ(balanced_put(&v.vol, "f", pattern(max, 3).data(), max), VOL_OK);
  EXPECT_EQ(balanced_put(&v.vol, "f", pattern(max, 5).data(), max), VOL_OK);
  return v.m.bytes;
}

MediumOp balanced_put(const char* path, size_t size) {
  return [path, size](Backend* b) -> int {
    Volume vol{};
    const int rc = vol_mount(&vol, b);
    if (rc != VOL_OK) return rc;
    return balanced_put(&vol, path, pattern(size, 11, 5).data(), size);
  };
}

// A balanced put cut by a power loss at any write (cut before, or torn),
// with the writes since the last sync landing in any order, or torn after
// any byte of its metadata writes: the medium mounts to the state before or
// the state after, also when it clears the standby copy first.
TEST(RoomPowerLoss, OldOrNewWithOrWithoutClearingTheStandbyFirst) {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  const struct {
    const char* label;
    std::vector<uint8_t> medium;
    MediumOp op;
    size_t writes;  // data, then three per commit (the first before the data when it clears)
  } cases[] = {
      {"new file", Fixture::formatted(8).bytes(), balanced_put("/g", 1000), 4},
      {"rewrite with room", two_halves_medium(), balanced_put("/f", 200), 4},
      {"rewrite that clears the standby", two_halves_medium(), balanced_put("/f", max), 4},
      {"new beside used", used_medium(), balanced_put("/docs/n", 2500), 4},
  };
  for (const auto& c : cases) {
    PowerLossCheck check{c.label, c.medium, c.op};
    check.metadata_every_byte = true;
    const PowerLossReport cut = power_loss_check(check);
    EXPECT_EQ(cut.writes, c.writes) << c.label;
    for (const std::string& f : cut.failures) ADD_FAILURE() << f;
    EXPECT_TRUE(cut.torn_accepted.empty()) << c.label;
    const VolState before = vol_state_of(c.medium);
    const auto commits = static_cast<uint16_t>(cut.after.generation - before.generation);
    EXPECT_EQ(commits, 1) << c.label;

    check.metadata_every_byte = false;
    const PowerLossReport reordered = power_loss_check_reordered(check);
    for (const std::string& f : reordered.failures) ADD_FAILURE() << f;

    TearPlan sampled;
    sampled.every_data_byte = false;
    const TearReport torn = tear_check({c.label, c.medium, c.op, 0, sampled, {}});
    EXPECT_TRUE(torn.applies) << c.label;
    EXPECT_EQ(torn.third, 0u) << c.label;
    for (const std::string& f : torn.failures) ADD_FAILURE() << f;
    std::printf("[ cases    ] %s: %zu power-loss cases, %zu reordered, %zu tear points\n",
                c.label, cut.cases, reordered.cases, torn.points);
  }
}

// A failure after the standby copy was cleared leaves the Volume as the
// medium then holds it: one valid copy, on which the put may be tried
// again; a failure of the clear's write leaves it as it was.
TEST(RoomPowerLoss, FailureLeavesTheVolumeAsTheMediumHoldsIt) {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  const struct {
    const char* fault;
    int fail_write, corrupt_read, fail_sync;  // counted from the put's first
    uint16_t commits_left;
  } cases[] = {
      {"clearing the standby: its write", 1, 0, 0, 0},
      {"data write", 2, 0, 0, 0},
      {"data read-back", 0, 2, 0, 0},
      {"data barrier", 0, 0, 2, 0},
      {"commit: first write", 3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Mounted v(two_halves_medium());
    const uint16_t generation = v.vol.active.generation;
    v.m.fail_write = c.fail_write;
    v.m.corrupt_read = c.corrupt_read == 0 ? 0 : v.m.reads + c.corrupt_read;
    v.m.fail_sync = c.fail_sync == 0 ? 0 : v.m.syncs + c.fail_sync;
    const std::vector<uint8_t> data = pattern(max, 13);
    EXPECT_EQ(balanced_put(&v.vol, "f", data.data(), max), VOL_ERR_IO) << c.fault;
    const Volume held = v.vol;
    v.m.fail_write = v.m.corrupt_read = v.m.fail_sync = 0;
    ASSERT_EQ(v.remount(), VOL_OK) << c.fault;
    EXPECT_TRUE(same_meta(held.active, v.vol.active)) << c.fault;
    EXPECT_TRUE(same_meta(held.standby, v.vol.standby)) << c.fault;
    EXPECT_EQ(held.active_block, v.vol.active_block) << c.fault;
    EXPECT_EQ(static_cast<uint16_t>(held.active.generation - generation), c.commits_left)
        << c.fault;
    ASSERT_EQ(balanced_put(&v.vol, "f", data.data(), max), VOL_OK) << c.fault;
    const VolState left = vol_state_of(v.m.bytes);
    ASSERT_EQ(left.tree.size(), 1u) << c.fault;
    EXPECT_TRUE(left.tree[0].bytes == data) << c.fault;
  }
}

}  // namespace
