#include "volume/change.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "volume/place.h"
#include "volume/write.h"

namespace {

// What a put needs once its checks have passed: the slot, the run, and
// whether the standby copy must be cleared to reach it.
struct PutPlan {
  int slot;
  bool replaces;  // the slot holds the file's current version
  uint32_t blocks;
  uint16_t start;
  bool clear_standby;
};

// An I/O error of a held volume leaves it in doubt: the standby location
// may hold anything.
int change_failed(VolChange* c, int rc) {
  if (rc == VOL_ERR_IO && c->held != nullptr) c->held->in_doubt = true;
  return rc;
}

// The blocks in use: every file's of the active copy, of the standby copy
// while it is valid, and those the set took.
void change_count_blocks(VolChange* c) {
  c->used = c->took;
  vol_blocks_add(&c->used, c->vol->active);
  if (c->vol->standby_valid) vol_blocks_add(&c->used, c->vol->standby);
}

// A commit of the set's own; a held volume's head follows it.
int change_commit_block(VolChange* c, MetaBlock* mb) {
  const int rc = c->cleared ? vol_commit_cleared(c->vol, mb) : vol_commit(c->vol, mb);
  // Whatever became of it, the location's first byte is known clear no more.
  c->cleared = false;
  if (rc != VOL_OK) return rc;
  ++c->commits;
  if (c->held != nullptr) vol_head_note_commit(&c->held->vol, &c->held->head);
  return VOL_OK;
}

// A name as an entry stores it: 1 to 13 bytes, then zero bytes to byte 13.
bool change_name_stored(const VolName& name) {
  const auto end = std::find(name.bytes.begin(), name.bytes.end(), 0);
  return end != name.bytes.begin() && end != name.bytes.end() &&
         std::all_of(end, name.bytes.end(), [](uint8_t b) { return b == 0; });
}

// Whether parent is a directory of the tree the set would commit.
int change_parent_ok(const MetaBlock& mb, uint16_t parent) {
  if (parent == ROOT_ID) return VOL_OK;
  if (parent > ENTRY_SLOTS || mb.entries[parent - 1].type == ENTRY_FREE) return VOL_ERR_INVALID;
  return mb.entries[parent - 1].type == ENTRY_DIR ? VOL_OK : VOL_ERR_NOT_DIR;
}

int change_put_plan(const VolChange& c, uint16_t parent, const VolName& name, size_t size,
                    VolPlace place, PutPlan* out) {
  if (size > FILE_MAX || !change_name_stored(name)) return VOL_ERR_INVALID;
  if (place != VOL_PLACE_FIRST_FIT && place != VOL_PLACE_BALANCED) return VOL_ERR_INVALID;
  int rc = change_parent_ok(c.next, parent);
  if (rc != VOL_OK) return rc;
  *out = PutPlan{};
  const int found = dir_lookup(c.next, parent, name.text());
  if (found >= 0 && c.next.entries[found].type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  out->slot = found >= 0 ? found : dir_free_slot(c.next);
  if (out->slot < 0) return VOL_ERR_NO_SPACE;
  out->replaces = found >= 0;
  out->blocks = extent_blocks(static_cast<uint32_t>(size));
  if (place == VOL_PLACE_FIRST_FIT) {
    return vol_blocks_first_fit(c.used, c.vol->total_blocks, out->blocks, &out->start);
  }
  const Placement p = place_balanced(c, out->slot, out->replaces, out->blocks);
  if (!p.found) return VOL_ERR_NO_SPACE;
  out->start = p.start;
  out->clear_standby = p.clear_standby;
  return VOL_OK;
}

// The standby copy cleared, so that the blocks only its files use are free:
// from here to the commit the medium holds one valid copy, the active one,
// whose tree and blocks stay untouched, and the commit goes over the cleared
// location without clearing it again. The tree is the same, so the slot and
// the run planned stay right.
//
// A held volume's head follows the clear: the medium now holds that
// location's first byte clear, and so does the head, so that a check finds
// no change of ours. Every failure after the clear is VOL_ERR_IO, which
// leaves the held volume in doubt; the reload that follows takes the
// standby location as it finds it (cleared, or the new copy whole or not),
// which is no change of the medium. A failed clear is VOL_ERR_IO too, and
// the head keeps the old byte, which the reload excuses the same way.
int change_clear_standby(VolChange* c) {
  const int rc = vol_standby_invalidate(c->vol);
  if (rc != VOL_OK) return rc;
  c->cleared = true;
  if (c->held != nullptr) c->held->head[c->vol->standby_block * BLOCK_SIZE] = 0;
  change_count_blocks(c);
  c->wrote = false;  // the clear's sync made every earlier write durable
  return VOL_OK;
}

// Writes the data over n blocks from start, zero-padded, in one write, and
// reads the whole extent back.
int change_write_extent(Backend* b, uint16_t start, uint32_t n, const uint8_t* data,
                        size_t size) {
  const size_t len = static_cast<size_t>(n) * BLOCK_SIZE;
  const std::unique_ptr<uint8_t[]> extent(new (std::nothrow) uint8_t[len]());
  if (!extent) return VOL_ERR_IO;
  if (size != 0) std::memcpy(extent.get(), data, size);
  const uint32_t offset = static_cast<uint32_t>(start) * BLOCK_SIZE;
  if (backend_write_verified_long(b, offset, extent.get(), len) != 0) return VOL_ERR_IO;
  return VOL_OK;
}

// What an existing target may be replaced by: a file by a file, an empty
// directory by a directory. VOL_OK or the refusal.
int change_replaceable(const MetaBlock& mb, int from, int to, unsigned flags) {
  if ((flags & VOL_RENAME_NOREPLACE) != 0) return VOL_ERR_EXISTS;
  const uint16_t moving = mb.entries[from].type;
  const uint16_t target = mb.entries[to].type;
  if (moving == ENTRY_FILE && target == ENTRY_DIR) return VOL_ERR_IS_DIR;
  if (moving == ENTRY_DIR && target != ENTRY_DIR) return VOL_ERR_NOT_DIR;
  if (target == ENTRY_DIR && dir_has_entries(mb, static_cast<uint16_t>(to + 1))) {
    return VOL_ERR_NOT_EMPTY;
  }
  return VOL_OK;
}

void change_free_slot(VolChange* c, int slot) {
  c->next.entries[slot].type = ENTRY_FREE;
  const auto bit = static_cast<uint16_t>(1u << slot);
  c->freed |= bit;
  c->taken &= static_cast<uint16_t>(~bit);
  c->changed = true;
}

}  // namespace

void vol_change_begin(VolChange* c, Volume* vol) {
  *c = VolChange{};
  c->vol = vol;
  c->next = vol->active;
  change_count_blocks(c);
}

void vol_change_begin_held(VolChange* c, VolHeld* held) {
  vol_change_begin(c, &held->vol);
  c->held = held;
}

int vol_change_lookup(const VolChange* c, uint16_t parent, const VolName& name) {
  return dir_lookup(c->next, parent, name.text());
}

int vol_change_put(VolChange* c, uint16_t parent, const VolName& name, const uint8_t* data,
                   size_t size, VolPlace place) {
  if (data == nullptr && size != 0) return VOL_ERR_INVALID;
  PutPlan plan;
  int rc = change_put_plan(*c, parent, name, size, place, &plan);
  if (rc != VOL_OK) return rc;
  if (plan.clear_standby) {
    rc = change_clear_standby(c);
    if (rc != VOL_OK) return change_failed(c, rc);
  }
  rc = change_write_extent(c->vol->backend, plan.start, plan.blocks, data, size);
  if (rc != VOL_OK) return change_failed(c, rc);
  c->wrote = true;
  for (uint32_t b = plan.start; b < plan.start + plan.blocks; ++b) {
    c->took.set(b);
    c->used.set(b);
  }

  DirEntry& e = c->next.entries[plan.slot];
  e = DirEntry{};
  std::copy(name.bytes.begin(), name.bytes.end(), e.name.begin());
  e.start = plan.start;
  e.size = static_cast<uint16_t>(size);
  e.checksum = data_checksum(std::span<const uint8_t>(data, size));
  e.type = ENTRY_FILE;
  e.parent = parent;
  if (!plan.replaces) c->taken |= static_cast<uint16_t>(1u << plan.slot);
  c->changed = true;
  return VOL_OK;
}

bool vol_change_put_fits(const VolChange* c, uint16_t parent, const VolName& name, size_t size,
                         VolPlace place) {
  PutPlan plan;
  return change_put_plan(*c, parent, name, size, place, &plan) == VOL_OK;
}

int vol_change_clear_standby(VolChange* c) {
  return change_failed(c, change_clear_standby(c));
}

int vol_change_mkdir(VolChange* c, uint16_t parent, const VolName& name) {
  if (!change_name_stored(name)) return VOL_ERR_INVALID;
  const int rc = change_parent_ok(c->next, parent);
  if (rc != VOL_OK) return rc;
  if (dir_lookup(c->next, parent, name.text()) >= 0) return VOL_ERR_EXISTS;
  const int slot = dir_free_slot(c->next);
  if (slot < 0) return VOL_ERR_NO_SPACE;
  DirEntry& e = c->next.entries[slot];
  e = DirEntry{};
  std::copy(name.bytes.begin(), name.bytes.end(), e.name.begin());
  e.type = ENTRY_DIR;
  e.parent = parent;
  c->taken |= static_cast<uint16_t>(1u << slot);
  c->changed = true;
  return VOL_OK;
}

int vol_change_remove(VolChange* c, int slot) {
  if (slot < 0 || slot >= ENTRY_SLOTS) return VOL_ERR_INVALID;
  const DirEntry& e = c->next.entries[slot];
  if (e.type == ENTRY_FREE) return VOL_ERR_NOT_FOUND;
  if (e.type == ENTRY_DIR && dir_has_entries(c->next, static_cast<uint16_t>(slot + 1))) {
    return VOL_ERR_NOT_EMPTY;
  }
  change_free_slot(c, slot);
  return VOL_OK;
}

int vol_change_rename(VolChange* c, int slot, uint16_t parent, const VolName& name,
                      unsigned flags) {
  if (slot < 0 || slot >= ENTRY_SLOTS || (flags & ~VOL_RENAME_NOREPLACE) != 0) {
    return VOL_ERR_INVALID;
  }
  const MetaBlock& next = c->next;
  if (next.entries[slot].type == ENTRY_FREE) return VOL_ERR_NOT_FOUND;
  if (!change_name_stored(name)) return VOL_ERR_INVALID;
  int rc = change_parent_ok(next, parent);
  if (rc != VOL_OK) return rc;
  if (next.entries[slot].type == ENTRY_DIR && dir_within(next, slot, parent)) {
    return VOL_ERR_INVALID;
  }
  const int target = dir_lookup(next, parent, name.text());
  if (target == slot) return VOL_OK;  // the entry already has that name there
  if (target >= 0) {
    rc = change_replaceable(next, slot, target, flags);
    if (rc != VOL_OK) return rc;
    change_free_slot(c, target);
  }
  // Only the name and the parent change: the slot, and with it a
  // directory's id and every child's link to it, stays.
  DirEntry& e = c->next.entries[slot];
  std::copy(name.bytes.begin(), name.bytes.end(), e.name.begin());
  e.parent = parent;
  c->changed = true;
  return VOL_OK;
}

int vol_change_commit(VolChange* c) {
  if (!c->changed) return VOL_OK;
  if (c->wrote) {
    // Write barrier: the data must be durable before any metadata points at it.
    if (backend_sync(c->vol->backend) != 0) return change_failed(c, VOL_ERR_IO);
    c->wrote = false;
  }
  MetaBlock mb = c->next;
  const int rc = change_commit_block(c, &mb);
  if (rc != VOL_OK) return change_failed(c, rc);
  c->next = c->vol->active;
  c->changed = false;
  change_count_blocks(c);
  return VOL_OK;
}
