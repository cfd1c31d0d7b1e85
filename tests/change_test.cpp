// The change set: several changes of one volume, addressed by entry, that
// land in one commit. Later operations see the earlier ones; nothing reaches
// the metadata before the commit; and a power loss at any write of a set
// leaves the tree before it or the tree after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/mounted.h"
#include "tests/support/power_loss.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/change.h"
#include "volume/held.h"
#include "volume/modify.h"

namespace {

VolName stored(const char* text) {
  VolName n{};
  EXPECT_EQ(vol_name_from(text, &n), VOL_OK) << text;
  return n;
}

uint16_t dir_id(int slot) { return static_cast<uint16_t>(slot + 1); }

// Blocks [first, end) of the file in slot of mb.
struct Blocks {
  uint32_t first;
  uint32_t end;
};

Blocks run_of(const MetaBlock& mb, int slot) {
  const DirEntry& e = mb.entries[slot];
  return {e.start, e.start + extent_blocks(e.size)};
}

bool runs_meet(Blocks x, Blocks y) { return x.first < y.end && y.first < x.end; }

// Whether run shares a block with any file of mb.
bool meets_a_file_of(const MetaBlock& mb, Blocks run) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    if (mb.entries[k].type == ENTRY_FILE && runs_meet(run, run_of(mb, k))) return true;
  }
  return false;
}

VolHead head_of(const MemMedium& m) {
  VolHead h{};
  std::copy_n(m.bytes.begin(), h.size(), h.begin());
  return h;
}

const std::vector<uint8_t> DIR{'d', 'i', 'r'};

// path -> the file's bytes, or "dir" for a directory.
std::map<std::string, std::vector<uint8_t>> tree_of(const VolState& s) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const VisibleEntry& e : s.tree) {
    EXPECT_EQ(e.read, VOL_OK) << e.path;
    out[e.path] = e.type == ENTRY_DIR ? DIR : e.bytes;
  }
  return out;
}


bool same_meta(const MetaBlock& x, const MetaBlock& y) {
  MetaBytes xb{}, yb{};
  meta_encode(x, xb);
  meta_encode(y, yb);
  return xb == yb;
}

// On a used volume (docs/a.txt, b.bin, c and the directories docs and
// empty), one set makes a directory and puts a file into it, puts two
// more, one of them twice, removes b.bin and moves a.txt into the new
// directory. Each operation finds what the earlier ones made; no two
// runs of the set share a block, and none takes a block that a file of
// either copy uses, b.bin's included, until the commit. Only data reaches
// the medium before the commit, which is one.
TEST(ChangeSet, LaterOperationsSeeEarlierOnesAndOneCommitLandsThemAll) {
  Mounted v(used_medium());
  const VolState before = vol_state_of(v.m.bytes);
  const VolHead head = head_of(v.m);
  ASSERT_EQ(v.vol.standby_valid, 1);
  const MetaBlock active = v.vol.active;
  const MetaBlock standby = v.vol.standby;
  const int docs = dir_lookup(active, ROOT_ID, "docs");
  const int a_txt = dir_lookup(active, dir_id(docs), "a.txt");
  const int b_bin = dir_lookup(active, ROOT_ID, "b.bin");
  ASSERT_GE(a_txt, 0);
  ASSERT_GE(b_bin, 0);

  VolChange c;
  vol_change_begin(&c, &v.vol);
  ASSERT_EQ(vol_change_mkdir(&c, ROOT_ID, stored("new")), VOL_OK);
  const int made = vol_change_lookup(&c, ROOT_ID, stored("new"));
  ASSERT_GE(made, 0);
  EXPECT_EQ(vol_change_mkdir(&c, ROOT_ID, stored("new")), VOL_ERR_EXISTS);
  const std::vector<uint8_t> x = pattern(600, 3), y1 = pattern(300, 5), y2 = pattern(900, 9),
                             z = pattern(700, 11);
  ASSERT_EQ(vol_change_put(&c, dir_id(made), stored("x"), x.data(), x.size(), VOL_PLACE_FIRST_FIT),
            VOL_OK);
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("y"), y1.data(), y1.size(), VOL_PLACE_FIRST_FIT),
            VOL_OK);
  const int y = vol_change_lookup(&c, ROOT_ID, stored("y"));
  ASSERT_GE(y, 0);
  const Blocks y_first = run_of(c.next, y);
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("y"), y2.data(), y2.size(), VOL_PLACE_BALANCED),
            VOL_OK);
  EXPECT_EQ(vol_change_lookup(&c, ROOT_ID, stored("y")), y);
  ASSERT_EQ(vol_change_remove(&c, b_bin), VOL_OK);
  EXPECT_EQ(vol_change_lookup(&c, ROOT_ID, stored("b.bin")), -1);
  EXPECT_EQ(vol_change_remove(&c, b_bin), VOL_ERR_NOT_FOUND);
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("z"), z.data(), z.size(), VOL_PLACE_FIRST_FIT),
            VOL_OK);
  ASSERT_EQ(vol_change_rename(&c, a_txt, dir_id(made), stored("a2"), 0), VOL_OK);
  EXPECT_EQ(vol_change_lookup(&c, dir_id(made), stored("a2")), a_txt);
  EXPECT_EQ(vol_change_lookup(&c, dir_id(docs), stored("a.txt")), -1);
  // The directory the set made holds two entries now.
  EXPECT_EQ(vol_change_remove(&c, made), VOL_ERR_NOT_EMPTY);

  const Blocks runs[] = {run_of(c.next, vol_change_lookup(&c, dir_id(made), stored("x"))), y_first,
                      run_of(c.next, y),
                      run_of(c.next, vol_change_lookup(&c, ROOT_ID, stored("z")))};
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_FALSE(meets_a_file_of(active, runs[i]));
    EXPECT_FALSE(meets_a_file_of(standby, runs[i]));
    EXPECT_FALSE(runs_meet(runs[i], run_of(active, b_bin)));
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(runs_meet(runs[i], runs[j])) << "and run " << j;
  }
  EXPECT_EQ(head_of(v.m), head);
  for (const MemWrite& w : v.m.write_log) EXPECT_GE(w.offset, DATA_START * BLOCK_SIZE);

  ASSERT_EQ(vol_change_commit(&c), VOL_OK);
  EXPECT_EQ(c.commits, 1);
  const VolState after = vol_state_of(v.m.bytes);
  EXPECT_EQ(after.generation, static_cast<uint16_t>(before.generation + 1));
  EXPECT_EQ(after.verify, VOL_OK);
  std::map<std::string, std::vector<uint8_t>> want = tree_of(before);
  ASSERT_EQ(want.count("/b.bin"), 1u);
  ASSERT_EQ(want.count("/docs/a.txt"), 1u);
  want["/new/a2"] = want["/docs/a.txt"];
  want.erase("/docs/a.txt");
  want.erase("/b.bin");
  want["/new"] = DIR;
  want["/new/x"] = x;
  want["/y"] = y2;
  want["/z"] = z;
  EXPECT_EQ(tree_of(after), want);
}

// A set dropped before its commit, after every kind of operation, leaves the
// medium's head byte for byte and its tree as they were, and the Volume
// too: a further change on it commits over the same state.
TEST(ChangeSet, DroppedBeforeItsCommitLeavesHeadAndTreeAsTheyWere) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("workload " + std::to_string(seed));
    Mounted v(workload_medium(seed));
    const VolState before = vol_state_of(v.m.bytes);
    const VolHead head = head_of(v.m);
    const MetaBlock active = v.vol.active;
    int done = 0;
    {
      VolChange c;
      vol_change_begin(&c, &v.vol);
      const std::vector<uint8_t> data = pattern(500, 7);
      done += vol_change_put(&c, ROOT_ID, stored("drop.new"), data.data(), data.size(),
                             VOL_PLACE_FIRST_FIT) == VOL_OK;
      done += vol_change_mkdir(&c, ROOT_ID, stored("drop.dir")) == VOL_OK;
      for (int k = 0; k < ENTRY_SLOTS; ++k) {
        if (active.entries[k].type != ENTRY_FILE) continue;
        done += vol_change_put(&c, active.entries[k].parent, vol_name_of(active.entries[k]),
                               data.data(), 100, VOL_PLACE_FIRST_FIT) == VOL_OK;
        done += vol_change_rename(&c, k, ROOT_ID, stored("drop.ren"), 0) == VOL_OK;
        done += vol_change_remove(&c, k) == VOL_OK;
        break;
      }
    }
    EXPECT_GE(done, 2);
    EXPECT_EQ(head_of(v.m), head);
    EXPECT_EQ(vol_state_of(v.m.bytes), before);
    EXPECT_TRUE(same_meta(v.vol.active, active));
    ASSERT_EQ(vol_mkdir(&v.vol, "/after.drop"), VOL_OK);
    EXPECT_EQ(vol_state_of(v.m.bytes).generation, static_cast<uint16_t>(before.generation + 1));
  }
}

// Which slots a set freed and which it took: a removal frees, a new entry
// takes, a rewrite does neither, a replaced rename target is freed, and an
// entry the set made and removed again is no longer taken.
TEST(ChangeSet, FreedAndTakenSlotsFollowTheEntries) {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "p", ROOT_ID, 5, pattern(10));
  f.file(f.a, 1, "q", ROOT_ID, 6, pattern(20));
  f.file(f.a, 2, "r", ROOT_ID, 7, pattern(30));
  f.b = f.a;
  Mounted v(f);
  const std::vector<uint8_t> data = pattern(40, 3);
  VolChange c;
  vol_change_begin(&c, &v.vol);
  ASSERT_EQ(vol_change_remove(&c, 0), VOL_OK);
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("n"), data.data(), data.size(),
                           VOL_PLACE_FIRST_FIT),
            VOL_OK);
  EXPECT_EQ(vol_change_lookup(&c, ROOT_ID, stored("n")), 0);  // p's slot, freed and taken
  ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("q"), data.data(), data.size(),
                           VOL_PLACE_FIRST_FIT),
            VOL_OK);
  ASSERT_EQ(vol_change_rename(&c, 2, ROOT_ID, stored("q"), 0), VOL_OK);  // r over q
  ASSERT_EQ(vol_change_mkdir(&c, ROOT_ID, stored("d")), VOL_OK);        // slot 1, q's
  ASSERT_EQ(vol_change_mkdir(&c, ROOT_ID, stored("e")), VOL_OK);        // slot 3
  ASSERT_EQ(vol_change_remove(&c, 3), VOL_OK);
  EXPECT_EQ(c.freed, 0b1011);
  EXPECT_EQ(c.taken, 0b0011);
  ASSERT_EQ(vol_change_commit(&c), VOL_OK);
  EXPECT_EQ(c.freed, 0b1011);
  EXPECT_EQ(c.taken, 0b0011);
}

// A name no entry could hold, or a parent that is no directory, is refused
// by every operation before anything is written: a copy holding such an
// entry would not mount.
TEST(ChangeSet, NamesAndParentsThatNoEntryCouldHoldAreRefused) {
  Mounted v(used_medium());
  const int b_bin = dir_lookup(v.vol.active, ROOT_ID, "b.bin");
  const int empty = dir_lookup(v.vol.active, ROOT_ID, "empty");
  ASSERT_GE(b_bin, 0);
  VolName none{};
  VolName full{};
  full.bytes.fill('x');
  VolName gap = stored("ab");
  gap.bytes[1] = 0;
  gap.bytes[2] = 'c';
  const VolName plain = stored("n");
  const int free_slot = dir_free_slot(v.vol.active);
  ASSERT_GE(free_slot, 0);
  const struct {
    const char* label;
    uint16_t parent;
    VolName name;
    int result;
  } cases[] = {
      {"empty name", ROOT_ID, none, VOL_ERR_INVALID},
      {"14 bytes", ROOT_ID, full, VOL_ERR_INVALID},
      {"a zero byte inside", ROOT_ID, gap, VOL_ERR_INVALID},
      {"parent 17", 17, plain, VOL_ERR_INVALID},
      {"parent a free slot", dir_id(free_slot), plain, VOL_ERR_INVALID},
      {"parent a file", dir_id(b_bin), plain, VOL_ERR_NOT_DIR},
  };
  const std::vector<uint8_t> data = pattern(10);
  VolChange c;
  vol_change_begin(&c, &v.vol);
  for (const auto& k : cases) {
    EXPECT_EQ(vol_change_put(&c, k.parent, k.name, data.data(), data.size(), VOL_PLACE_FIRST_FIT),
              k.result)
        << k.label;
    EXPECT_FALSE(vol_change_put_fits(&c, k.parent, k.name, data.size(), VOL_PLACE_BALANCED))
        << k.label;
    EXPECT_EQ(vol_change_mkdir(&c, k.parent, k.name), k.result) << k.label;
    EXPECT_EQ(vol_change_rename(&c, empty, k.parent, k.name, 0), k.result) << k.label;
  }
  EXPECT_EQ(v.m.writes, 0);
  EXPECT_FALSE(c.changed);
}

// A held volume's head follows a set of no commit, of one, and of one that
// cleared the standby copy before its data: the medium holds it, byte for
// byte, after each. A failure leaves the volume in doubt.
TEST(ChangeSet, HeldHeadFollowsEachCommitOfTheSet) {
  Mounted mounted(Fixture::formatted(8));
  VolHeld held{};
  ASSERT_EQ(vol_held_mount(&held, &mounted.b), VOL_OK);
  const size_t max = 13 * BLOCK_SIZE;  // half the data area
  int seen[2] = {};
  int cleared = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    VolChange c;
    vol_change_begin_held(&c, &held);
    const size_t first = mounted.m.write_log.size();
    const std::vector<uint8_t> data = pattern(max, static_cast<uint8_t>(round + 3));
    if (round != 2) {
      ASSERT_EQ(vol_change_put(&c, ROOT_ID, stored("f"), data.data(), max, VOL_PLACE_BALANCED),
                VOL_OK);
    }
    ASSERT_EQ(vol_change_commit(&c), VOL_OK);
    ASSERT_LE(c.commits, 1);
    ++seen[c.commits];
    if (first < mounted.m.write_log.size() && mounted.m.write_log[first].len == 1) ++cleared;
    EXPECT_EQ(head_of(mounted.m), held.head);
    EXPECT_EQ(vol_held_check(&held), VOL_OK);
    EXPECT_FALSE(held.in_doubt);
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(cleared, 0);

  VolChange c;
  vol_change_begin_held(&c, &held);
  mounted.m.fail_write = mounted.m.writes + 1;
  const std::vector<uint8_t> data = pattern(100);
  EXPECT_EQ(vol_change_put(&c, ROOT_ID, stored("g"), data.data(), data.size(),
                           VOL_PLACE_BALANCED),
            VOL_ERR_IO);
  EXPECT_TRUE(held.in_doubt);
}

// The operations a set of several makes on a volume of seeded work: a new
// file in a directory, a rewrite, a removal, a directory made with a file
// put into it, and a move into it from another directory. Refusals (no
// room, no slot) are part of the work; an I/O error ends it.
struct SetWork {
  VolPlace place;
  int* applied;  // operations that succeeded, in the last run

  int operator()(Backend* b) const {
    Volume vol{};
    int rc = vol_mount(&vol, b);
    if (rc != VOL_OK) return rc;
    const MetaBlock active = vol.active;
    VolChange c;
    vol_change_begin(&c, &vol);
    int ok = 0;
    const auto step = [&](int r) {
      ok += r == VOL_OK;
      return r == VOL_ERR_IO;
    };
    int first_file = -1, last_file = -1, sub_dir = -1, sub_file = -1;
    for (int k = 0; k < ENTRY_SLOTS; ++k) {
      const DirEntry& e = active.entries[k];
      if (e.type == ENTRY_FILE) {
        if (first_file < 0) first_file = k;
        last_file = k;
        if (e.parent != ROOT_ID && sub_file < 0) sub_file = k;
      }
      if (e.type == ENTRY_DIR && sub_dir < 0) sub_dir = k;
    }
    const std::vector<uint8_t> a = pattern(700, 13, 1), r = pattern(300, 17, 2),
                               i = pattern(1000, 19, 3);
    const uint16_t into = sub_dir >= 0 ? dir_id(sub_dir) : ROOT_ID;
    if (step(vol_change_put(&c, into, stored("set.new"), a.data(), a.size(), place))) return VOL_ERR_IO;
    if (first_file >= 0 && step(vol_change_put(&c, active.entries[first_file].parent,
                                               vol_name_of(active.entries[first_file]), r.data(),
                                               r.size(), place))) {
      return VOL_ERR_IO;
    }
    if (last_file != first_file && last_file != sub_file && step(vol_change_remove(&c, last_file))) {
      return VOL_ERR_IO;
    }
    if (step(vol_change_mkdir(&c, ROOT_ID, stored("set.dir")))) return VOL_ERR_IO;
    const int made = vol_change_lookup(&c, ROOT_ID, stored("set.dir"));
    if (made >= 0) {
      if (step(vol_change_put(&c, dir_id(made), stored("in"), i.data(), i.size(), place))) {
        return VOL_ERR_IO;
      }
      if (sub_file >= 0 &&
          step(vol_change_rename(&c, sub_file, dir_id(made), stored("moved"), 0))) {
        return VOL_ERR_IO;
      }
    }
    *applied = ok;
    return vol_change_commit(&c);
  }
};

// A power loss at every write of such a set, before it or torn after its
// first byte, half or all but one (after every byte of the metadata
// writes), and, on a medium that may lose what was not synced, with the
// writes since the last sync landing in any subset: the medium mounts to
// exactly the tree before or exactly the tree after, and every copy that
// passes as valid is whole.
TEST(ChangeSetPowerLoss, EveryWriteOfASetOfSeveralLeavesOldOrNew) {
  size_t cases = 0, reordered = 0, sets = 0;
  for (const VolPlace place : {VOL_PLACE_FIRST_FIT, VOL_PLACE_BALANCED}) {
    for (uint64_t seed = 1; seed <= 60; ++seed) {
      const std::string label =
          std::string(place == VOL_PLACE_FIRST_FIT ? "first fit" : "balanced") + " workload " +
          std::to_string(seed);
      const std::vector<uint8_t> medium = workload_medium(seed);
      int applied = 0;
      {
        MemMedium m(medium);
        Backend b = mem_backend(&m);
        const SetWork work{place, &applied};
        ASSERT_EQ(work(&b), VOL_OK) << label;
      }
      if (applied < 3) continue;  // too full for a set worth the name
      ++sets;
      PowerLossCheck check{label, medium, SetWork{place, &applied}};
      check.metadata_every_byte = true;
      check.also = vol_every_valid_copy_whole;
      const PowerLossReport cut = power_loss_check(check);
      for (const std::string& f : cut.failures) ADD_FAILURE() << f;
      EXPECT_TRUE(cut.torn_accepted.empty()) << label;
      cases += cut.cases;
      check.metadata_every_byte = false;
      const PowerLossReport lost = power_loss_check_reordered(check);
      for (const std::string& f : lost.failures) ADD_FAILURE() << f;
      reordered += lost.cases;
    }
  }
  std::printf("[ cases    ] %zu sets, %zu power-loss cases, %zu reordered\n", sets, cases,
              reordered);
  EXPECT_GE(sets, 80u);
}

}  // namespace
