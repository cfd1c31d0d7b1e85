// A folder rewrite whose new version needs blocks that only the standby
// copy's files use: the standby copy is cleared first (its first byte,
// read back and synced), then the data goes over those blocks, then the
// new copy over the cleared location without clearing it again. A power
// loss anywhere leaves the old file or the new one, and no copy that
// passes as valid while its files' blocks were written over: a copy the
// medium could fall back to is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "tests/support/capture.h"
#include "tests/support/balanced.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/mounted.h"
#include "tests/support/power_loss.h"
#include "tests/support/sim_thread.h"
#include "tests/support/tear.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/change.h"
#include "volume/held.h"
#include "volume/lookup.h"
#include "volume/write.h"

namespace {

// Half the data area of a volume of kib KiB, rounded down.
uint32_t half_blocks(uint32_t kib) { return (kib * 4 - DATA_START - 1) / 2; }

// Whether the put whose first write call is log[first] cleared a copy's
// first byte before anything else.
bool cleared_first(const std::vector<MemWrite>& log, size_t first) {
  return first < log.size() && log[first].len == 1 &&
         (log[first].offset == META_A_OFFSET || log[first].offset == META_B_OFFSET);
}

MediumOp balanced_put(std::string path, size_t size) {
  return [path, size](Backend* b) -> int {
    Volume vol{};
    const int rc = vol_mount(&vol, b);
    if (rc != VOL_OK) return rc;
    return balanced_put(&vol, path.c_str(), pattern(size, 11, 5).data(), size);
  };
}

// A volume state and a balanced rewrite on it that clears the standby copy.
struct Rewrite {
  std::string label;
  std::vector<uint8_t> medium;
  std::string path;
  size_t size;
};

// Whether that put on a copy of medium clears the standby copy first.
bool clears_first(const std::vector<uint8_t>& medium, const std::string& path, size_t size) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  return balanced_put(path, size)(&b) == VOL_OK && cleared_first(m.write_log, 0);
}

// One file alone, written twice at half the data area on a formatted
// volume: its third version needs the first one's blocks, which only the
// standby copy holds. Then rewrites on volumes of seeded work that do the
// same, found by trying each file at a few sizes.
std::vector<Rewrite> clearing_rewrites() {
  std::vector<Rewrite> out;
  for (const uint32_t kib : {8u, 16u}) {
    const size_t max = half_blocks(kib) * BLOCK_SIZE;
    Mounted v(Fixture::formatted(kib));
    EXPECT_EQ(balanced_put(&v.vol, "f", pattern(max, 3).data(), max), VOL_OK);
    EXPECT_EQ(balanced_put(&v.vol, "f", pattern(max, 5).data(), max), VOL_OK);
    EXPECT_TRUE(clears_first(v.m.bytes, "/f", max)) << kib << " KiB";
    out.push_back({std::to_string(kib) + " KiB, one file", v.m.bytes, "/f", max});
  }
  // On each volume of seeded work, the folder's writer rewrites drawn files
  // of the root at drawn sizes; the first rewrite that would clear is kept.
  for (uint64_t seed = 1; seed <= 100 && out.size() < 14; ++seed) {
    Mounted v(workload_medium(seed));
    std::mt19937_64 rng(seed);
    for (int step = 0; step < 12; ++step) {
      int files[ENTRY_SLOTS];
      int n = 0;
      for (int k = 0; k < ENTRY_SLOTS; ++k) {
        const DirEntry& e = v.vol.active.entries[k];
        if (e.type == ENTRY_FILE && e.parent == ROOT_ID) files[n++] = k;
      }
      if (n == 0) break;
      const DirEntry& e = v.vol.active.entries[files[rng() % n]];
      const std::string path = "/" + std::string(vol_name_of(e).text());
      const size_t size = rng() % (3 * static_cast<size_t>(e.size) / 2 + BLOCK_SIZE);
      if (v.vol.standby_valid && clears_first(v.m.bytes, path, size)) {
        out.push_back({"workload " + std::to_string(seed) + " step " + std::to_string(step) +
                           " " + path,
                       v.m.bytes, path, size});
        break;
      }
      const std::vector<uint8_t> data = pattern(size, static_cast<uint8_t>(step));
      if (balanced_put(&v.vol, path.c_str(), data.data(), size) == VOL_ERR_IO) break;
    }
  }
  return out;
}

// The writes of the clearing rewrite, in their order and each after a sync
// of its own: the cleared byte, the data, bytes 1..511 of the new copy and
// its first byte, all at the standby location but the data. One commit,
// and as many writes, reads and bytes as a rewrite that has room.
TEST(StandbyClear, TheClearThenTheDataThenTheCopyWithoutClearingAgain) {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  Mounted v(Fixture::formatted(8));
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(max, 3).data(), max), VOL_OK);
  const uint32_t first_copy_at = v.vol.active_block * BLOCK_SIZE;
  const auto counts = [&] { return std::tuple(v.m.writes, v.m.reads, v.m.syncs,
                                              v.m.bytes_written, v.m.bytes_read); };
  const auto before_room = counts();
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(max, 5).data(), max), VOL_OK);
  const auto after_room = counts();

  const uint16_t generation = v.vol.active.generation;
  const size_t first = v.m.write_log.size();
  const uint32_t standby = v.vol.standby_block * BLOCK_SIZE;
  EXPECT_EQ(standby, first_copy_at);  // the copy that holds the first version
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(max, 9).data(), max), VOL_OK);
  const auto after_clear = counts();
  ASSERT_EQ(v.m.write_log.size(), first + 4);
  const MemWrite* w = &v.m.write_log[first];
  EXPECT_EQ(w[0].offset, standby);
  EXPECT_EQ(w[0].len, 1u);
  EXPECT_EQ(w[0].data, std::vector<uint8_t>{0});
  EXPECT_GE(w[1].offset, DATA_START * BLOCK_SIZE);
  EXPECT_EQ(w[1].len, max);
  EXPECT_EQ(w[2].offset, standby + 1);
  EXPECT_EQ(w[2].len, META_BYTES - 1);
  EXPECT_EQ(w[3].offset, standby);
  EXPECT_EQ(w[3].len, 1u);
  EXPECT_EQ(w[3].data, std::vector<uint8_t>{'D'});
  for (int i = 1; i < 4; ++i) EXPECT_EQ(w[i].syncs_before, w[i - 1].syncs_before + 1) << i;
  EXPECT_EQ(v.vol.active.generation, static_cast<uint16_t>(generation + 1));

  const auto spent = [](auto from, auto to) {
    return std::tuple(std::get<0>(to) - std::get<0>(from), std::get<1>(to) - std::get<1>(from),
                      std::get<2>(to) - std::get<2>(from), std::get<3>(to) - std::get<3>(from),
                      std::get<4>(to) - std::get<4>(from));
  };
  // 4 writes, 4 read-backs and 4 syncs either way.
  EXPECT_EQ(spent(before_room, after_room), spent(after_room, after_clear));
  EXPECT_EQ(std::get<0>(spent(after_room, after_clear)), 4);
  EXPECT_EQ(std::get<1>(spent(after_room, after_clear)), 4);
  EXPECT_EQ(std::get<2>(spent(after_room, after_clear)), 4);
  const VolState left = vol_state_of(v.m.bytes);
  ASSERT_EQ(left.tree.size(), 1u);
  EXPECT_EQ(left.tree[0].bytes, pattern(max, 9));
}

// A commit over the cleared location that fails once its first byte may
// have landed (its read-back fails) no longer counts the location as clear:
// the set's commit tried again clears it first.
TEST(StandbyClear, ACommitTriedAgainAfterAFailureClearsAgain) {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  Mounted v(Fixture::formatted(8));
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(max, 3).data(), max), VOL_OK);
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(max, 5).data(), max), VOL_OK);
  VolChange c;
  vol_change_begin(&c, &v.vol);
  VolName f{};
  ASSERT_EQ(vol_name_from("f", &f), VOL_OK);
  const uint32_t standby = v.vol.standby_block * BLOCK_SIZE;
  const size_t first = v.m.write_log.size();
  const std::vector<uint8_t> data = pattern(max, 9);
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, f, data.data(), max, VOL_PLACE_BALANCED), VOL_OK);
  ASSERT_TRUE(cleared_first(v.m.write_log, first));
  v.m.corrupt_read = v.m.reads + 2;  // the copy's body, then its first byte, read back
  EXPECT_EQ(vol_change_commit(&c), VOL_ERR_IO);
  v.m.corrupt_read = 0;
  ASSERT_EQ(v.m.write_log.back().offset, standby);  // the first byte went down
  const size_t retry = v.m.write_log.size();
  ASSERT_EQ(vol_change_commit(&c), VOL_OK);
  ASSERT_EQ(v.m.write_log.size(), retry + 3);
  EXPECT_EQ(v.m.write_log[retry].offset, standby);
  EXPECT_EQ(v.m.write_log[retry].data, std::vector<uint8_t>{0});
  const VolState left = vol_state_of(v.m.bytes);
  ASSERT_EQ(left.tree.size(), 1u);
  EXPECT_EQ(left.tree[0].bytes, data);
}

// Exchanges over a bridge of max_transfer 1024, from the calls' lengths: a
// 16384-byte file written three times through the folder's writer on a
// 64 KiB volume, the third rewrite needing the first version's blocks.
// Each rewrite is 16 exchanges of data and 16 of its read-back, then 2 for
// each of the three steps of a copy: 38, with or without the clear.
TEST(StandbyClear, ARewriteThatClearsCostsTheExchangesOfOneThatHasRoom) {
  Mounted v(Fixture::formatted(64));
  int exchanges[3] = {};
  bool cleared[3] = {};
  for (int i = 0; i < 3; ++i) {
    const size_t writes = v.m.write_log.size();
    const size_t reads = v.m.read_lens.size();
    const std::vector<uint8_t> data = pattern(16384, static_cast<uint8_t>(3 + i));
    ASSERT_EQ(balanced_put(&v.vol, "f", data.data(), data.size()), VOL_OK) << i;
    for (size_t k = writes; k < v.m.write_log.size(); ++k) {
      exchanges[i] += static_cast<int>((v.m.write_log[k].len + 1023) / 1024);
    }
    for (size_t k = reads; k < v.m.read_lens.size(); ++k) {
      exchanges[i] += static_cast<int>((v.m.read_lens[k] + 1023) / 1024);
    }
    cleared[i] = cleared_first(v.m.write_log, writes);
  }
  EXPECT_FALSE(cleared[0]);
  EXPECT_FALSE(cleared[1]);
  EXPECT_TRUE(cleared[2]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchanges[i], 38) << i;
  std::printf("[ figures  ] exchanges of the three writes: %d %d %d\n", exchanges[0],
              exchanges[1], exchanges[2]);
}

// A power loss at every write of the clearing rewrite, before it or torn
// (after every byte of the copy's writes), with the writes since the last
// sync landing in any subset, and each write dropped in turn (answered as
// done, never stored): the medium mounts to the old file or the new one,
// and every copy that passes as valid is whole.
TEST(StandbyClearPowerLoss, OldOrNewFileAndNoValidCopyOverwritten) {
  const std::vector<Rewrite> rewrites = clearing_rewrites();
  EXPECT_GE(rewrites.size(), 10u);
  size_t cases = 0, reordered = 0, torn_points = 0;
  for (const Rewrite& r : rewrites) {
    PowerLossCheck check{r.label, r.medium, balanced_put(r.path, r.size)};
    check.also = vol_every_valid_copy_whole;
    check.metadata_every_byte = true;
    const PowerLossReport cut = power_loss_check(check);
    EXPECT_EQ(cut.writes, 4u) << r.label;
    for (const std::string& f : cut.failures) ADD_FAILURE() << f;
    EXPECT_TRUE(cut.torn_accepted.empty()) << r.label;
    cases += cut.cases;

    check.metadata_every_byte = false;
    const PowerLossReport lost = power_loss_check_reordered(check);
    for (const std::string& f : lost.failures) ADD_FAILURE() << f;
    reordered += lost.cases;

    TearPlan sampled;
    sampled.every_data_byte = false;
    for (int drop = 0; drop <= 4; ++drop) {
      const std::string label = r.label + (drop == 0 ? "" : ", write " + std::to_string(drop) +
                                                                " dropped");
      TearCheck tear{label, r.medium, balanced_put(r.path, r.size), 0, sampled, {}};
      if (drop != 0) tear.drops = {drop};
      const TearReport t = tear_check(tear, [&](const std::vector<uint8_t>& left) {
        const std::string broke = vol_every_valid_copy_whole(left);
        if (!broke.empty()) ADD_FAILURE() << label << ": " << broke;
      });
      EXPECT_EQ(t.third, 0u) << label;
      EXPECT_FALSE(t.false_success) << label;
      for (const std::string& f : t.failures) ADD_FAILURE() << f;
      torn_points += t.points;
    }
  }
  std::printf("[ cases    ] %zu rewrites: %zu power-loss cases, %zu reordered, %zu tear points\n",
              rewrites.size(), cases, reordered, torn_points);
}

// The clearing rewrite inside a set: a directory made and a file put into
// it first (its data written before the clear), then the rewrite, then a
// file put by first fit (which, the standby copy cleared, may take its
// blocks, but never the set's own), all in one commit.
MediumOp set_with_clearing_rewrite(const Rewrite& r) {
  return [&r](Backend* b) -> int {
    Volume vol{};
    int rc = vol_mount(&vol, b);
    if (rc != VOL_OK) return rc;
    VolChange c;
    vol_change_begin(&c, &vol);
    VolName name{};
    const auto named = [&](const char* text) {
      vol_name_from(text, &name);
      return name;
    };
    if (vol_change_mkdir(&c, ROOT_ID, named("set.d")) == VOL_OK) {
      const int d = vol_change_lookup(&c, ROOT_ID, named("set.d"));
      const std::vector<uint8_t> x = pattern(300, 23);
      rc = vol_change_put(&c, static_cast<uint16_t>(d + 1), named("x"), x.data(), x.size(),
                          VOL_PLACE_FIRST_FIT);
      if (rc == VOL_ERR_IO) return rc;
    }
    const std::vector<uint8_t> data = pattern(r.size, 11, 5);
    rc = vol_change_put(&c, ROOT_ID, named(r.path.c_str() + 1), data.data(), data.size(),
                        VOL_PLACE_BALANCED);
    if (rc != VOL_OK) return rc;
    const std::vector<uint8_t> e = pattern(300, 29);
    rc = vol_change_put(&c, ROOT_ID, named("set.e"), e.data(), e.size(), VOL_PLACE_FIRST_FIT);
    if (rc != VOL_OK) return rc;
    return vol_change_commit(&c);
  };
}

// The same promise when the rewrite is one operation of a set of several.
TEST(StandbyClearPowerLoss, InsideASetOfSeveral) {
  size_t sets = 0, cases = 0;
  for (const Rewrite& r : clearing_rewrites()) {
    const MediumOp op = set_with_clearing_rewrite(r);
    MemMedium m(r.medium);
    Backend b = mem_backend(&m);
    if (op(&b) != VOL_OK) continue;
    // The first put's data, the clear, the rewrite's data, the last put's,
    // the copy's two writes: the placement may not need the standby copy
    // once the set has taken blocks; such sets prove nothing here.
    if (m.write_log.size() != 6 || m.write_log[1].len != 1) continue;
    ++sets;
    PowerLossCheck check{r.label + " in a set", r.medium, op};
    check.also = vol_every_valid_copy_whole;
    check.metadata_every_byte = true;
    const PowerLossReport cut = power_loss_check(check);
    for (const std::string& f : cut.failures) ADD_FAILURE() << f;
    check.metadata_every_byte = false;
    const PowerLossReport lost = power_loss_check_reordered(check);
    for (const std::string& f : lost.failures) ADD_FAILURE() << f;
    cases += cut.cases + lost.cases;
  }
  std::printf("[ cases    ] %zu sets, %zu cases\n", sets, cases);
  EXPECT_GE(sets, 5u);
}

struct OverBridge {
  int result = 0;
  std::vector<uint8_t> medium;  // the cartridge afterwards
  size_t exchanges = 0;
  size_t write_exchanges = 0;
};

// The folder's writer of r over the emulated bridge (max_transfer 1024, on a
// socket pair), mounted first; cut < 0: no power cut, else the power goes in
// the write exchange after cut of them, which still stores keep bytes.
OverBridge rewrite_over_bridge(const std::vector<uint8_t>& medium, const std::string& path,
                               size_t size, int64_t cut, uint32_t keep) {
  SimThread t(medium, SimThread::SOCKET);
  t.sim.max_transfer = 1024;
  t.sim.power_cut_after = cut;
  t.sim.power_cut_keep = keep;
  t.sim.end_on_silence = true;
  t.start();
  OverBridge out;
  Backend b{};
  if (bridge_attach(&b, dup(t.client_fd()), "socket") != 0) {
    ADD_FAILURE() << "bridge did not open";
    return out;
  }
  const Captured c = capture_run([&] { return balanced_put(path, size)(&b); });
  out.result = c.status;
  backend_close(&b);
  t.join();
  out.medium = t.medium;
  out.exchanges = t.log.size();
  for (const SimRequest& q : t.log) out.write_exchanges += q.command == CMD_WRITE ? 1 : 0;
  return out;
}

// Over the emulated bridge: a 16384-byte file on a 64 KiB volume, written
// three times by the folder's writer; the third needs the first version's
// blocks. The second and the third cost the same exchanges: 16 data writes
// and 16 reads, and for the cleared byte, the copy's body and its first
// byte one write and one read each, after the identify and the two reads
// of the mount: 41. A power cut after any write exchange of the third, the
// exchange it cuts storing nothing or its first byte, leaves the old file
// or the new one, and no valid copy overwritten.
TEST(StandbyClearBridge, SameExchangesAsARewriteWithRoomAndOldOrNewAtEveryCut) {
  Mounted v(Fixture::formatted(64));
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(16384, 3).data(), 16384), VOL_OK);
  const std::vector<uint8_t> with_room = v.m.bytes;
  ASSERT_EQ(balanced_put(&v.vol, "f", pattern(16384, 5).data(), 16384), VOL_OK);
  const std::vector<uint8_t> needs_standby = v.m.bytes;
  EXPECT_TRUE(clears_first(needs_standby, "/f", 16384));

  const OverBridge roomy = rewrite_over_bridge(with_room, "/f", 16384, -1, 0);
  const OverBridge whole = rewrite_over_bridge(needs_standby, "/f", 16384, -1, 0);
  ASSERT_EQ(roomy.result, VOL_OK);
  ASSERT_EQ(whole.result, VOL_OK);
  EXPECT_EQ(roomy.exchanges, 41u);
  EXPECT_EQ(whole.exchanges, 41u);
  EXPECT_EQ(whole.write_exchanges, 19u);
  const VolState old_state = vol_state_of(needs_standby);
  const VolState new_state = vol_state_of(whole.medium);
  ASSERT_NE(old_state, new_state);
  size_t cuts = 0;
  for (int64_t cut = 0; cut < static_cast<int64_t>(whole.write_exchanges); ++cut) {
    for (const uint32_t keep : {0u, 1u}) {
      const OverBridge r = rewrite_over_bridge(needs_standby, "/f", 16384, cut, keep);
      const VolState now = vol_state_of(r.medium);
      const std::string at = "cut after write " + std::to_string(cut) + ", keeping " +
                             std::to_string(keep);
      EXPECT_NE(r.result, VOL_OK) << at;
      EXPECT_TRUE(now == old_state || now == new_state) << at << ":\n" << vol_state_describe(now);
      const std::string broke = vol_every_valid_copy_whole(r.medium);
      EXPECT_TRUE(broke.empty()) << at << ": " << broke;
      ++cuts;
    }
  }
  std::printf("[ cases    ] %zu power cuts over the bridge\n", cuts);
}

VolHead head_of(const MemMedium& m) {
  VolHead h{};
  std::copy_n(m.bytes.begin(), h.size(), h.begin());
  return h;
}

// A held volume whose clearing rewrite fails at any step from the clear on
// (a write, a read-back or a sync): VOL_ERR_IO, in doubt, and the reload
// finds the medium the same, with the old file. Once the clear has landed,
// the head holds it: while nothing more reached the head, a check finds no
// change of ours.
TEST(StandbyClearHeld, AFailureAfterTheClearIsNoChangeOfTheMedium) {
  const size_t max = half_blocks(8) * BLOCK_SIZE;
  Mounted setup(Fixture::formatted(8));
  ASSERT_EQ(balanced_put(&setup.vol, "f", pattern(max, 3).data(), max), VOL_OK);
  ASSERT_EQ(balanced_put(&setup.vol, "f", pattern(max, 5).data(), max), VOL_OK);
  const struct {
    const char* fault;
    int fail_write, corrupt_read, fail_sync;  // counted from the put's first
    bool cleared;     // the clear landed: the Volume holds no standby copy
    bool head_clear;  // and nothing else reached the head
  } cases[] = {
      {"the clear's write", 1, 0, 0, false, false},
      {"the clear's read-back", 0, 1, 0, false, false},
      {"the clear's sync", 0, 0, 1, false, false},
      {"the data write", 2, 0, 0, true, true},
      {"the data read-back", 0, 2, 0, true, true},
      {"the data sync", 0, 0, 2, true, true},
      {"the copy's body", 3, 0, 0, true, true},
      {"the copy's read-back", 0, 3, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    MemMedium m(setup.m.bytes);
    Backend b = mem_backend(&m);
    VolHeld held{};
    ASSERT_EQ(vol_held_mount(&held, &b), VOL_OK);
    ASSERT_EQ(held.vol.standby_valid, 1);
    m.fail_write = c.fail_write == 0 ? 0 : m.writes + c.fail_write;
    m.corrupt_read = c.corrupt_read == 0 ? 0 : m.reads + c.corrupt_read;
    m.fail_sync = c.fail_sync == 0 ? 0 : m.syncs + c.fail_sync;
    const std::vector<uint8_t> data = pattern(max, 9);
    EXPECT_EQ(balanced_put_held(&held, "/f", data.data(), max), VOL_ERR_IO);
    EXPECT_TRUE(held.in_doubt);
    m.fail_write = m.corrupt_read = m.fail_sync = 0;
    EXPECT_EQ(held.vol.standby_valid, c.cleared ? 0 : 1);
    if (c.head_clear) {
      EXPECT_EQ(head_of(m), held.head);
      EXPECT_EQ(vol_held_check(&held), VOL_OK);
    }
    bool same = false;
    ASSERT_EQ(vol_held_reload(&held, &b, &same), VOL_OK);
    EXPECT_TRUE(same);
    EXPECT_FALSE(held.in_doubt);
    EXPECT_EQ(vol_held_check(&held), VOL_OK);
    const VolState left = vol_state_of(m.bytes);
    ASSERT_EQ(left.tree.size(), 1u);
    EXPECT_EQ(left.tree[0].bytes, pattern(max, 5));
    // And the rewrite, tried again, lands.
    ASSERT_EQ(balanced_put_held(&held, "/f", data.data(), max), VOL_OK);
    EXPECT_EQ(vol_held_check(&held), VOL_OK);
    EXPECT_EQ(vol_state_of(m.bytes).tree[0].bytes, data);
  }
}

}  // namespace
