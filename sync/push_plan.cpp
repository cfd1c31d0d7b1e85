#include "sync/push_plan.h"

#include <algorithm>

#include "sync/cart_tree.h"
#include "sync/escape.h"
#include "volume/blocks.h"
#include "volume/read.h"

namespace {

struct Planner {
  const Volume& vol;
  bool del;
  PushPlan* plan;
  int rc = VOL_OK;  // the first read that failed
};

std::string in_the_way(const std::string& shown, bool dir_there) {
  return shown + (dir_there ? ": a directory is in the way of a file"
                            : ": a file is in the way of a directory") +
         " (--delete replaces it)";
}

// The stored form of a name the plan writes. One that may not be written
// there (outside the rule, and not what the entry there stores) is a
// problem; the plan goes on with a stand-in, so that every such name below
// it is listed too and every entry counted.
VolName plan_name(PushPlan* plan, const std::string& name, bool stored_there,
                  const std::string& shown) {
  VolName out{};
  if (vol_name_from(name, &out) == VOL_OK && (stored_there || vol_leaf_valid(name))) return out;
  plan->problems.push_back(shown + ": FTV2 cannot hold this name (1 to 12 letters, digits, "
                           "\"-\", \".\" and \"_\")");
  vol_name_from("?", &out);
  return out;
}

// The entry at slot and, a directory, every entry below it: children first.
void plan_remove(Planner* p, int slot, const std::string& shown) {
  const MetaBlock& mb = p->vol.active;
  const bool dir = mb.entries[slot].type == ENTRY_DIR;
  if (dir) {
    for (const int child : cart_children(mb, static_cast<uint16_t>(slot + 1))) {
      plan_remove(p, child, cart_child_shown(shown, cart_name(mb.entries[child])));
    }
  }
  p->plan->removes.push_back({slot, dir, shown});
}

// A local entry that has no counterpart: made, with everything below it.
// local is the entry's local path as the lines name it.
void plan_add(Planner* p, const LocalNode& node, PushParent parent, const VolName& name,
              const std::string& shown, const std::string& local) {
  if (!node.dir) {
    p->plan->puts.push_back({parent, name, &node, false, shown});
    return;
  }
  p->plan->makes.push_back({parent, name, shown});
  const PushParent made{static_cast<int>(p->plan->makes.size() - 1), ROOT_ID};
  for (const LocalNode& child : node.children) {
    const std::string child_shown = cart_child_shown(shown, child.name);
    const std::string child_local = local + "/" + sync_escaped(child.name);
    plan_add(p, child, made, plan_name(p->plan, child.name, false, child_local), child_shown,
             child_local);
  }
}

// Whether the stored file of slot holds exactly the local bytes: a size or
// a checksum that differs tells at once; a match is read and compared, and
// a stored file that fails its own checksum differs.
bool plan_same_file(Planner* p, int slot, const LocalNode& node) {
  const DirEntry& e = p->vol.active.entries[slot];
  if (e.size != node.data.size() || e.checksum != data_checksum(node.data)) return false;
  std::vector<uint8_t> stored;
  const int rc = vol_read_entry(&p->vol, slot, &stored);
  p->plan->compared += e.size;
  if (rc == VOL_ERR_CHECKSUM) return false;
  if (rc != VOL_OK) {
    if (p->rc == VOL_OK) p->rc = rc;
    return true;
  }
  return stored == node.data;
}

// The local directory node against the existing directory id.
void plan_dir(Planner* p, const LocalNode& node, uint16_t id, const std::string& shown,
              const std::string& local) {
  const MetaBlock& mb = p->vol.active;
  const std::vector<int> there = cart_children(mb, id);
  std::vector<bool> matched(ENTRY_SLOTS, false);
  const PushParent parent{-1, id};
  for (const LocalNode& child : node.children) {
    const std::string child_shown = cart_child_shown(shown, child.name);
    const std::string child_local = local + "/" + sync_escaped(child.name);
    int slot = -1;
    for (const int k : there) {
      if (cart_name(mb.entries[k]) == child.name) {
        slot = k;
        break;
      }
    }
    const VolName name = plan_name(p->plan, child.name, slot >= 0, child_local);
    if (slot < 0) {
      plan_add(p, child, parent, name, child_shown, child_local);
      continue;
    }
    matched[slot] = true;
    const bool dir_there = mb.entries[slot].type == ENTRY_DIR;
    if (dir_there && child.dir) {
      plan_dir(p, child, static_cast<uint16_t>(slot + 1), child_shown, child_local);
    } else if (!dir_there && !child.dir) {
      if (!plan_same_file(p, slot, child)) {
        p->plan->puts.push_back({parent, name, &child, true, child_shown});
      }
    } else if (!p->del) {
      p->plan->problems.push_back(in_the_way(child_shown, dir_there));
    } else {
      plan_remove(p, slot, child_shown);
      plan_add(p, child, parent, name, child_shown, child_local);
    }
  }
  if (!p->del) return;
  for (const int k : there) {
    if (!matched[k]) plan_remove(p, k, cart_child_shown(shown, cart_name(mb.entries[k])));
  }
}

// Places every put, largest first, each by first fit: false when one finds no run.
bool plan_places(VolBlocks used, uint16_t total, const std::vector<PushPut>& puts) {
  for (const PushPut& put : puts) {
    const uint32_t n = extent_blocks(static_cast<uint32_t>(put.file->data.size()));
    uint16_t start = 0;
    if (vol_blocks_first_fit(used, total, n, &start) != VOL_OK) return false;
    for (uint32_t b = start; b < start + n; ++b) used.set(b);
  }
  return true;
}

void plan_room(const Volume& vol, PushPlan* plan) {
  std::stable_sort(plan->puts.begin(), plan->puts.end(), [](const PushPut& a, const PushPut& b) {
    return a.file->data.size() > b.file->data.size();
  });
  VolBlocks active{};
  vol_blocks_add(&active, vol.active);
  VolBlocks both = active;
  if (vol.standby_valid != 0) vol_blocks_add(&both, vol.standby);
  if (plan_places(both, vol.total_blocks, plan->puts)) return;
  if (plan_places(active, vol.total_blocks, plan->puts)) {
    plan->give_back = true;
    return;
  }
  uint64_t blocks = 0;
  uint32_t largest = 0;
  for (const PushPut& put : plan->puts) {
    const uint32_t n = extent_blocks(static_cast<uint32_t>(put.file->data.size()));
    blocks += n;
    largest = std::max(largest, n);
  }
  const uint32_t free = vol_blocks_free(active, vol.total_blocks);
  std::string line = "the change does not fit in one commit: it needs " +
                     std::to_string(blocks * BLOCK_SIZE) + " bytes (" + std::to_string(blocks) +
                     " blocks) and " + std::to_string(free) + " blocks are free";
  if (blocks <= free) {
    line += ", but its largest file takes " + std::to_string(largest) +
            " blocks and the longest free run is " +
            std::to_string(vol_blocks_longest_run(active, vol.total_blocks));
  }
  plan->problems.push_back(line);
}

uint32_t live_entries(const MetaBlock& mb) {
  uint32_t n = 0;
  for (const DirEntry& e : mb.entries) n += e.type != ENTRY_FREE ? 1 : 0;
  return n;
}

}  // namespace

int push_plan(const Volume& vol, const LocalScan& local, const std::string& local_shown,
              const char* cart, bool del, PushPlan* out) {
  *out = PushPlan{};
  Planner p{vol, del, out};
  const MetaBlock& mb = vol.active;
  // CART_DIR and the directories on the way: walked while they exist, made
  // from the first that does not.
  uint16_t id = ROOT_ID;
  int made = -1;
  std::string shown = "/";
  for (const std::string& el : cart_elements(cart)) {
    const std::string el_shown = cart_child_shown(shown, el);
    int slot = -1;
    if (made < 0) {
      for (const int k : cart_children(mb, id)) {
        if (cart_name(mb.entries[k]) == el) {
          slot = k;
          break;
        }
      }
    }
    shown = el_shown;
    if (slot >= 0 && mb.entries[slot].type == ENTRY_DIR) {
      id = static_cast<uint16_t>(slot + 1);
      continue;
    }
    if (slot >= 0 && !del) out->problems.push_back(in_the_way(el_shown, false));
    if (slot >= 0 && del) plan_remove(&p, slot, el_shown);
    out->makes.push_back({PushParent{made, id}, plan_name(out, el, slot >= 0, el_shown), el_shown});
    made = static_cast<int>(out->makes.size() - 1);
  }
  if (made < 0) {
    plan_dir(&p, local.root, id, shown, local_shown == "/" ? "" : local_shown);
  } else {
    // Below a directory that is made, everything is new.
    for (const LocalNode& child : local.root.children) {
      const std::string child_shown = cart_child_shown(shown, child.name);
      const std::string child_local =
          (local_shown == "/" ? "" : local_shown) + "/" + sync_escaped(child.name);
      plan_add(&p, child, PushParent{made, ROOT_ID},
               plan_name(out, child.name, false, child_local), child_shown, child_local);
    }
  }
  if (p.rc != VOL_OK) return p.rc;

  uint32_t new_files = 0;
  for (const PushPut& put : out->puts) new_files += put.rewrite ? 0 : 1;
  out->entries_after = live_entries(mb) - static_cast<uint32_t>(out->removes.size()) +
                       static_cast<uint32_t>(out->makes.size()) + new_files;
  if (out->entries_after > ENTRY_SLOTS) {
    out->problems.push_back("the change needs " + std::to_string(out->entries_after) +
                            " entries; a volume holds at most " + std::to_string(ENTRY_SLOTS));
  }
  plan_room(vol, out);
  return VOL_OK;
}
