// A push that adds, rewrites and (with --delete) removes files in several
// directories, cut short by a power loss at every write, whole and torn,
// with each write dropped in turn, over the memory medium and over the
// emulated bridge: the volume mounts to exactly the old tree or exactly the
// new one, and a run that reported success left the new one.
#include <gtest/gtest.h>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "sync/sync.h"
#include "tests/support/capture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/power_loss.h"
#include "tests/support/run.h"
#include "tests/support/sim_thread.h"
#include "tests/support/sync_tree.h"
#include "tests/support/tear.h"
#include "tests/support/tear_totals.h"
#include "volume/layout.h"

namespace {

// The cartridge before, and the folder pushed over it with --delete.
const Tree& old_tree() {
  // Against the new tree, this one makes the push do every kind of change: a gets another size,
  // d1/x stays, d1/y changes but keeps its size, d2 loses its only file, and old goes with the
  // file in it.
  static const Tree t = {{"a", tree_file(tree_bytes(500, 1))},
                         {"d1", tree_dir()},
                         {"d1/x", tree_file(tree_bytes(1000, 2))},
                         {"d1/y", tree_file(tree_bytes(300, 3))},
                         {"d2", tree_dir()},
                         {"d2/z", tree_file(tree_bytes(2000, 4))},
                         {"old", tree_dir()},
                         {"old/q", tree_file(tree_bytes(100, 5))}};
  return t;
}

const Tree& new_tree() {
  static const Tree t = [] {
    std::vector<uint8_t> y = tree_bytes(300, 3);  // same size and sum, other bytes
    // A push that judged files by size or byte sum alone would leave d1/y as it was, and the
    // cartridge would then match neither tree.
    std::swap(y[0], y[1]);
    return Tree{{"a", tree_file(tree_bytes(700, 6))},
                {"d1", tree_dir()},
                {"d1/x", tree_file(tree_bytes(1000, 2))},
                {"d1/y", tree_file(y)},
                {"d1/new", tree_file(tree_bytes(400, 7))},
                {"d2", tree_dir()},
                {"d3", tree_dir()},
                {"d3/n", tree_file(tree_bytes(1300, 8))}};
  }();
  return t;
}

// The push as a change of the medium behind b: VOL_OK when it reported success.
int push_quietly(Backend* b, const std::string& local) {
  SyncOptions o;
  o.word = SYNC_PUSH;
  o.local = local.c_str();
  o.del = true;
  o.verbosity = SYNC_QUIET;
  // The output is captured and dropped, since the sweeps run this push many times and look only at
  // its status.
  const Captured c = capture_run([&] { return sync_push(b, o); });
  // Each nonzero status becomes the same error, whatever its cause. The checks only need to tell a
  // reported success, after which the old tree is no longer allowed, from a failure.
  return c.status == 0 ? VOL_OK : VOL_ERR_IO;
}

// One start medium and one repeatable change. The op reads the pushed folder afresh on each run,
// so the fixture has to outlive the checks that run it.
struct PushFixture {
  TempDir dir;
  std::vector<uint8_t> before;
  MediumOp op;
  PushFixture() {
    write_local(dir.path(), new_tree());
    before = medium_with(old_tree());
    // The lambda takes its own copy of the path, so the op holds no pointer into the fixture and
    // can be copied into a check.
    const std::string local = dir.path();
    op = [local](Backend* b) { return push_quietly(b, local); };
  }
};

TEST(SyncPushPowerLoss, EveryCutAndTearLeavesTheOldTreeOrTheNew) {
  PushFixture fx;
  ASSERT_FALSE(fx.before.empty());
  PowerLossCheck check{"push", fx.before, fx.op};
  check.metadata_every_byte = true;
  const PowerLossReport cut = power_loss_check(check);
  for (const std::string& f : cut.failures) ADD_FAILURE() << f;
  EXPECT_TRUE(cut.torn_accepted.empty());
  // The uninterrupted run: the new tree, in one commit.
  EXPECT_EQ(cart_tree(fx.before), old_tree());
  // The push runs on its own copy of the start medium, so fx.before still holds the old state for
  // the generation check and the later passes.
  MemMedium whole(fx.before);
  Backend b = mem_backend(&whole);
  ASSERT_EQ(fx.op(&b), VOL_OK);
  EXPECT_EQ(cart_tree(whole.bytes), new_tree());
  // One commit raises the generation by one; a push split into two commits would show plus two.
  // The cast keeps the sum in 16 bits: after 65535 comes 0, where the plain int sum would be 65536
  // and never match.
  EXPECT_EQ(cut.after.generation, static_cast<uint16_t>(vol_state_of(fx.before).generation + 1));

  check.metadata_every_byte = false;
  const PowerLossReport reordered = power_loss_check_reordered(check);
  for (const std::string& f : reordered.failures) ADD_FAILURE() << f;

  // The last braces list the writes to drop, none here; the next test passes one write number in
  // that place.
  const TearReport torn = tear_check({"push", fx.before, fx.op, 0, TearPlan{}, {}});
  EXPECT_TRUE(torn.applies);
  EXPECT_EQ(torn.third, 0u);
  for (const std::string& f : torn.failures) ADD_FAILURE() << f;
  std::printf("[ cases    ] push: %zu writes; %zu power-loss cases, %zu reordered, %zu tear "
              "points\n",
              cut.writes, cut.cases, reordered.cases, torn.points);
}

TEST(SyncPushPowerLoss, EachWriteDroppedThenCutLeavesTheOldTreeOrTheNew) {
  PushFixture fx;
  TearPlan sampled;
  // Every write gets a tear check of its own below, so the data bytes are sampled to keep the
  // number of runs down.
  sampled.every_data_byte = false;
  TearTotals totals;
  MemMedium m(fx.before);
  Backend b = mem_backend(&m);
  ASSERT_EQ(fx.op(&b), VOL_OK);
  // Writes are numbered from 1, and the uninterrupted run above gives their count. If it made 5
  // writes, d goes from 1 to 5 and totals.checks must end at 5.
  for (int d = 1; d <= m.writes; ++d) {
    totals.add(tear_check({"push, write " + std::to_string(d) + " dropped", fx.before, fx.op, 0,
                           sampled, {d}}));
  }
  totals.print("push, one write dropped, then cut");
  EXPECT_EQ(totals.third + totals.false_success, 0u);
  EXPECT_EQ(totals.checks, static_cast<size_t>(m.writes));
}

// A push that needs the standby copy's blocks clears that copy first: a
// cut after the clear leaves the old tree in the one valid copy.
TEST(SyncPushPowerLoss, ClearingTheStandbyCopyLeavesTheOldTreeOrTheNew) {
  MemMedium prep(medium_with({{"old", tree_file(tree_bytes(20 * 256, 4))}}, 8));
  Backend pb = mem_backend(&prep);
  SyncOptions rm;
  TempDir empty;
  rm.word = SYNC_PUSH;
  rm.local = empty.path().c_str();
  rm.del = true;
  rm.verbosity = SYNC_QUIET;
  // Pushing an empty folder with --delete removes the 20 * 256 = 5120 byte file from the current
  // state, while the standby copy, being the previous state, still names its blocks. The next
  // push, of a file just as large, then has to take those blocks.
  ASSERT_EQ(sync_push(&pb, rm), 0);
  TempDir dir;
  const Tree local = {{"new", tree_file(tree_bytes(20 * 256, 9))}};
  write_local(dir.path(), local);
  const std::string path = dir.path();
  PowerLossCheck check{"push clearing the standby copy", prep.bytes,
                       [path](Backend* b) { return push_quietly(b, path); }};
  check.metadata_every_byte = true;
  const PowerLossReport cut = power_loss_check(check);
  for (const std::string& f : cut.failures) ADD_FAILURE() << f;
  EXPECT_EQ(cut.writes, 4u) << "the clear, the data, the commit over the cleared location";
  EXPECT_EQ(cut.after.generation, static_cast<uint16_t>(vol_state_of(prep.bytes).generation + 1));
  // The old tree of this check is the empty one. The 5120-byte file is known to the standby copy
  // alone, so no cut may bring it back.
  EXPECT_EQ(cart_tree(prep.bytes), Tree{});
  const TearReport torn =
      tear_check({"push clearing the standby copy", prep.bytes, check.op, 0, TearPlan{}, {}});
  EXPECT_EQ(torn.third, 0u);
  for (const std::string& f : torn.failures) ADD_FAILURE() << f;
}

// ----- Over the emulated bridge -----

struct BridgeRun {
  // Stays -1, with an empty medium, when the bridge does not open.
  int result = -1;
  std::vector<uint8_t> medium;
  size_t write_exchanges = 0;
};

// Runs the push once against a fresh emulated bridge. A cut_after of -1 means no power cut;
// otherwise it is the number of writes let through before the cut, and keep is how many bytes of
// the cut write still land.
BridgeRun push_over_bridge(const std::vector<uint8_t>& before, const std::string& local,
                           int64_t cut_after, uint32_t keep) {
  SimThread t(before);
  // The emulator's settings are made before start, while no second thread is using them.
  t.sim.max_transfer = 256;
  t.sim.power_cut_after = cut_after;
  t.sim.power_cut_keep = keep;
  t.sim.end_on_silence = true;
  t.start();
  BridgeRun out;
  Backend b{};
  if (bridge_open(&b, t.path().c_str(), 0) != 0) {
    ADD_FAILURE() << "the bridge did not open";
    return out;
  }
  out.result = push_quietly(&b, local);
  backend_close(&b);
  t.join();
  // The medium and the log belong to the emulator's thread while it runs, so they are read only
  // after join.
  out.medium = t.medium;
  for (const SimRequest& r : t.log) out.write_exchanges += r.command == CMD_WRITE ? 1 : 0;
  return out;
}

TEST(SyncPushPowerLoss, OverTheBridgeEveryCutLeavesTheOldTreeOrTheNew) {
  PushFixture fx;
  const BridgeRun whole = push_over_bridge(fx.before, fx.dir.path(), -1, 0);
  ASSERT_EQ(whole.result, VOL_OK);
  ASSERT_EQ(cart_tree(whole.medium), new_tree());
  size_t cases = 0;
  for (size_t cut = 0; cut < whole.write_exchanges; ++cut) {
    // Nothing, one byte, or half of a 256-byte transfer is kept. With 5 write exchanges, cut goes
    // from 0 to 4 and the loops make 5 * 3 = 15 runs.
    for (const uint32_t keep : {0u, 1u, 128u}) {
      const BridgeRun r = push_over_bridge(fx.before, fx.dir.path(), static_cast<int64_t>(cut), keep);
      const Tree now = cart_tree(r.medium);
      const std::string where = "cut after write " + std::to_string(cut) + ", " +
                                std::to_string(keep) + " bytes kept";
      if (r.result == VOL_OK) {
        EXPECT_EQ(now, new_tree()) << where << " reported success";
      } else {
        // A failed run may still leave the new tree, because the power can go after the commit has
        // taken hold but before the push learns of it.
        EXPECT_TRUE(now == old_tree() || now == new_tree()) << where << tree_describe(now);
      }
      ++cases;
    }
  }
  std::printf("[ cases    ] push over the bridge: %zu write exchanges, %zu cuts\n",
              whole.write_exchanges, cases);
}

}  // namespace
