#include <cstring>
#include <new>
#include <vector>

#include "sync/local_tree.h"
#include "term/progress.h"
#include "sync/push_plan.h"
#include "sync/say.h"
#include "sync/sync.h"
#include "volume/change.h"
#include "volume/write.h"

namespace {

std::string dir_shown(const std::string& shown) { return shown == "/" ? shown : shown + "/"; }

bool wants_lines(const SyncOptions& o) { return o.verbosity == SYNC_VERBOSE; }

// Prints the plan: the lines of every step, in the order a run takes them.
void push_print_plan(const PushPlan& plan) {
  for (const PushRemove& r : plan.removes) {
    sync_entry_line(SYNC_REMOVED, r.dir ? dir_shown(r.shown) : r.shown);
  }
  for (const PushMake& m : plan.makes) sync_entry_line(SYNC_MADE, dir_shown(m.shown));
  for (const PushPut& p : plan.puts) {
    sync_entry_line(p.rewrite ? SYNC_REWRITTEN : SYNC_ADDED, p.shown);
  }
}

// Bytes the run moves over the medium, from the mount to the commit.
uint64_t push_traffic(const PushPlan& plan, bool two_checks) {
  // A clear of the standby copy moves what the commit then leaves out: the
  // first byte written and read back.
  uint64_t t = VOL_HEAD_BYTES + plan.compared + VOL_HEAD_BYTES * (two_checks ? 2 : 1);
  for (const PushPut& p : plan.puts) {
    t += 2ull * extent_blocks(static_cast<uint32_t>(p.file->data.size())) * BLOCK_SIZE;
  }
  return t + vol_commit_traffic();
}

// The head read again before a write: VOL_OK, or 1 after its message.
int push_check(const Volume& vol, const VolHead& head) {
  const int rc = vol_medium_check(&vol, head);
  if (rc == VOL_OK) return VOL_OK;
  if (rc == VOL_ERR_CHANGED) {
    sync_error("the medium changed");
  } else {
    sync_error("%s", vol_strerror(rc));
  }
  return 1;
}

// After the commit failed: which tree the medium holds now, read afresh.
void push_report_commit(Backend* b, const MetaBlock& old_tree, const MetaBlock& new_tree) {
  Volume now{};
  MetaBytes got{};
  MetaBytes was{};
  MetaBytes meant{};
  if (vol_mount(&now, b) != VOL_OK) {
    sync_error("the commit failed, and which tree the cartridge holds cannot be told");
    return;
  }
  meta_encode(now.active, got);
  meta_encode(old_tree, was);
  meta_encode(new_tree, meant);
  // The entries alone: a commit writes its tree with a generation of its own.
  const auto entries = [](const MetaBytes& m) {
    return std::vector<uint8_t>(m.begin() + MB_ENTRIES, m.end());
  };
  if (entries(got) == entries(meant)) {
    sync_error("the commit failed, but the cartridge holds the new tree");
  } else if (entries(got) == entries(was)) {
    sync_error("the commit failed; the cartridge holds the old tree");
  } else {
    sync_error("the commit failed, and which tree the cartridge holds cannot be told");
  }
}

// Carries the plan out: the head checked, the standby copy's blocks given
// back when the plan needs them, every step in one set, the head checked
// again, the commit. 0 or 1.
int push_apply(Volume* vol, VolHead* head, const PushPlan& plan, const SyncOptions& o,
               SyncCounts* counts) {
  const bool data = plan.give_back || !plan.puts.empty();
  if (push_check(*vol, *head) != VOL_OK) return 1;
  VolChange c;
  vol_change_begin(&c, vol);
  if (plan.give_back) {
    // The folder's way: the standby copy cleared, which frees the blocks
    // only its files use and leaves one valid copy, the current tree, until
    // the commit goes over the cleared location. The head follows: the
    // medium holds that location's first byte clear now.
    if (vol_change_clear_standby(&c) != VOL_OK) {
      sync_error("%s; the cartridge holds the old tree", vol_strerror(VOL_ERR_IO));
      return 1;
    }
    (*head)[static_cast<size_t>(vol->standby_block) * BLOCK_SIZE] = 0;
  }
  const bool lines = wants_lines(o);
  for (const PushRemove& r : plan.removes) {
    const int rc = vol_change_remove(&c, r.slot);
    if (rc != VOL_OK) {
      sync_error("%s: %s", r.shown.c_str(), vol_strerror(rc));
      return 1;
    }
    counts->count(SYNC_REMOVED);
    if (lines) sync_entry_line(SYNC_REMOVED, r.dir ? dir_shown(r.shown) : r.shown);
  }
  std::vector<uint16_t> made_ids;
  const auto parent_id = [&](const PushParent& p) {
    return p.made >= 0 ? made_ids[static_cast<size_t>(p.made)] : p.id;
  };
  for (const PushMake& m : plan.makes) {
    const uint16_t parent = parent_id(m.parent);
    int rc = vol_change_mkdir(&c, parent, m.name);
    const int slot = rc == VOL_OK ? vol_change_lookup(&c, parent, m.name) : -1;
    if (rc == VOL_OK && slot < 0) rc = VOL_ERR_NOT_FOUND;
    if (rc != VOL_OK) {
      sync_error("%s: %s", m.shown.c_str(), vol_strerror(rc));
      return 1;
    }
    made_ids.push_back(static_cast<uint16_t>(slot + 1));
    counts->count(SYNC_MADE);
    if (lines) sync_entry_line(SYNC_MADE, dir_shown(m.shown));
  }
  for (const PushPut& p : plan.puts) {
    const std::vector<uint8_t>& bytes = p.file->data;
    const int rc = vol_change_put(&c, parent_id(p.parent), p.name, bytes.data(), bytes.size(),
                                  VOL_PLACE_FIRST_FIT);
    if (rc != VOL_OK) {
      sync_error("%s: %s", p.shown.c_str(), vol_strerror(rc));
      sync_error("nothing was committed: the cartridge holds the old tree");
      return 1;
    }
    const SyncVerb verb = p.rewrite ? SYNC_REWRITTEN : SYNC_ADDED;
    counts->count(verb);
    if (lines) sync_entry_line(verb, p.shown);
  }
  // The commit is a write of its own: when nothing came before it, the
  // check above was made right before it.
  if (data && push_check(*vol, *head) != VOL_OK) return 1;
  const MetaBlock old_tree = vol->active;
  if (vol_change_commit(&c) != VOL_OK) {
    sync_error("%s", vol_strerror(VOL_ERR_IO));
    push_report_commit(vol->backend, old_tree, c.next);
    return 1;
  }
  return 0;
}

int push_run(Backend* b, const SyncOptions& o, const SyncHooks* hooks) {
  const ProgressScope progress(b, "push");
  const std::string local_shown = local_shown_root(o.local);
  LocalScan scan;
  local_scan(o.local, local_shown, &scan);
  Volume vol{};
  VolHead head{};
  int rc = vol_mount_head(&vol, b, &head);
  PushPlan plan;
  if (rc == VOL_OK) rc = push_plan(vol, scan, local_shown, o.cart, o.del, &plan);
  for (const std::string& line : scan.problems) sync_error("%s", line.c_str());
  if (rc != VOL_OK) {
    sync_error("%s", vol_strerror(rc));
    return 1;
  }
  for (const std::string& line : plan.problems) sync_error("%s", line.c_str());
  if (!scan.problems.empty() || !plan.problems.empty()) return 1;
  if (o.dry_run) {
    if (o.verbosity != SYNC_QUIET) push_print_plan(plan);
    return 0;
  }
  // When nothing differs, nothing is written.
  if (plan.empty()) return 0;
  const bool data = plan.give_back || !plan.puts.empty();
  progress_total(push_traffic(plan, data));
  if (hooks != nullptr && hooks->after_plan != nullptr) hooks->after_plan(hooks->ctx);
  SyncCounts counts;
  if (push_apply(&vol, &head, plan, o, &counts) != 0) return 1;
  progress_end();
  if (o.verbosity != SYNC_QUIET) sync_summary("push", counts);
  return 0;
}

}  // namespace

int sync_push(Backend* b, const SyncOptions& opts, const SyncHooks* hooks) {
  try {
    return push_run(b, opts, hooks);
  } catch (const std::bad_alloc&) {
    sync_error("out of memory");
    return 1;
  }
}
