/*
 * Makes one change to a volume per table entry, with targets picked from the metadata of the
 * volume at hand. The operation from change_op mounts the backend it is given and, if that
 * succeeds, passes the volume to the entry's function. An entry that needs an existing target
 * searches v->active for a slot, turns it into a path with slot_path and calls the volume
 * operation on that path. When no slot fits it returns VOL_ERR_NOT_FOUND and changes nothing.
 */
#include "tests/support/changes.h"

#include <array>

#include "tests/support/fixture.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/write.h"

namespace {

// The first (or last) slot holding a file; -1 when there is none.
int file_slot(const MetaBlock& mb, bool last) {
  int found = -1;
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    if (mb.entries[k].type != ENTRY_FILE) continue;
    found = k;
    if (!last) break;
  }
  return found;
}

// The first directory that holds nothing; -1 when there is none.
int empty_dir_slot(const MetaBlock& mb) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    // Children name their directory by id, which is its slot plus 1: the directory in slot 1 is
    // looked up as id 2.
    if (mb.entries[k].type == ENTRY_DIR && !dir_has_entries(mb, static_cast<uint16_t>(k + 1))) {
      return k;
    }
  }
  return -1;
}

int put_new(Volume* v, size_t size) {
  const std::vector<uint8_t> data = pattern(size, 13, 7);
  return vol_put(v, "/tear.new", data.data(), size);
}

int put_replace(Volume* v, size_t size) {
  const int slot = file_slot(v->active, false);
  if (slot < 0) return VOL_ERR_NOT_FOUND;
  // The first byte is 3, while the files of sample_tree begin with 1, so old and new content can
  // be told apart.
  const std::vector<uint8_t> data = pattern(size, 17, 3);
  return vol_put(v, slot_path(v->active, slot).c_str(), data.data(), size);
}

int remove_last_file(Volume* v) {
  const int slot = file_slot(v->active, true);
  return slot < 0 ? VOL_ERR_NOT_FOUND : vol_remove(v, slot_path(v->active, slot).c_str());
}

int remove_empty_dir(Volume* v) {
  const int slot = empty_dir_slot(v->active);
  return slot < 0 ? VOL_ERR_NOT_FOUND : vol_rmdir(v, slot_path(v->active, slot).c_str());
}

// The first file under a new name in the root.
int rename_file(Volume* v) {
  const int slot = file_slot(v->active, false);
  return slot < 0 ? VOL_ERR_NOT_FOUND
                  : vol_rename(v, slot_path(v->active, slot).c_str(), "/tear.moved", 0);
}

// The last file over the first: one commit renames it and frees the other.
int rename_replace(Volume* v) {
  const int first = file_slot(v->active, false);
  const int last = file_slot(v->active, true);
  // With a single file both searches give the same slot, and there is nothing to replace. In
  // sample_tree they give slots 0 and 5, so /sub/inner goes over /one.
  if (first < 0 || first == last) return VOL_ERR_NOT_FOUND;
  return vol_rename(v, slot_path(v->active, last).c_str(), slot_path(v->active, first).c_str(), 0);
}

// The first directory, with whatever it holds, under a new name in the root.
int rename_dir(Volume* v) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    if (v->active.entries[k].type != ENTRY_DIR) continue;
    return vol_rename(v, slot_path(v->active, k).c_str(), "/tear.mvdir", 0);
  }
  return VOL_ERR_NOT_FOUND;
}

// Sizes are picked by 256-byte blocks: 256 fills one exactly, while 1000 and 900 both need a
// fourth, partly filled one.
constexpr std::array KINDS{
    ChangeKind{"put-new-empty", [](Volume* v) { return put_new(v, 0); }},
    ChangeKind{"put-new-1-block", [](Volume* v) { return put_new(v, 256); }},
    ChangeKind{"put-new-4-blocks", [](Volume* v) { return put_new(v, 1000); }},
    ChangeKind{"put-replace-empty", [](Volume* v) { return put_replace(v, 0); }},
    ChangeKind{"put-replace-1-block", [](Volume* v) { return put_replace(v, 200); }},
    ChangeKind{"put-replace-4-blocks", [](Volume* v) { return put_replace(v, 900); }},
    ChangeKind{"rm", remove_last_file},
    ChangeKind{"mkdir", [](Volume* v) { return vol_mkdir(v, "/tear.dir"); }},
    ChangeKind{"rmdir", remove_empty_dir},
    ChangeKind{"rename-file", rename_file},
    ChangeKind{"rename-replace", rename_replace},
    ChangeKind{"rename-dir", rename_dir},
};

}  // namespace

std::span<const ChangeKind> change_kinds() { return KINDS; }

MediumOp change_op(const ChangeKind& kind) {
  // The operation keeps a reference to kind, which must outlive it, as the static entries of KINDS
  // do.
  return [&kind](Backend* b) {
    Volume vol;
    const int rc = vol_mount(&vol, b);
    return rc != VOL_OK ? rc : kind.run(&vol);
  };
}

std::string slot_path(const MetaBlock& mb, int slot) {
  std::string path;
  // Builds the path from the leaf up: in sample_tree slot 5 gives "/inner", its parent 2 leads to
  // slot 1, and the result is "/sub/inner". The step limit ends the walk when damaged metadata has
  // parents that form a loop.
  for (int steps = 0; steps <= ENTRY_SLOTS; ++steps) {
    const DirEntry& e = mb.entries[slot];
    path = "/" + std::string(reinterpret_cast<const char*>(e.name.data())) + path;
    if (e.parent == ROOT_ID || e.parent > ENTRY_SLOTS) break;
    slot = e.parent - 1;
  }
  return path;
}
