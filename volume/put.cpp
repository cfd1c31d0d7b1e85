#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "volume/path.h"
#include "volume/put_steps.h"
#include "volume/write.h"

namespace {

// The slot a file of this name takes: its own when it exists, else the
// lowest free one. VOL_OK, VOL_ERR_IS_DIR or VOL_ERR_NO_SPACE.
int put_choose_slot(const MetaBlock& mb, uint16_t parent, const uint8_t* name, int* out_slot) {
  const int found = dir_lookup(mb, parent, reinterpret_cast<const char*>(name));
  if (found >= 0) {
    if (mb.entries[found].type == ENTRY_DIR) return VOL_ERR_IS_DIR;
    *out_slot = found;
    return VOL_OK;
  }
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    if (mb.entries[k].type == ENTRY_FREE) {
      *out_slot = k;
      return VOL_OK;
    }
  }
  return VOL_ERR_NO_SPACE;
}

// First start from DATA_START of a run of n blocks that no file of the
// active copy, nor while it is valid of the standby copy, uses. VOL_OK or
// VOL_ERR_NO_SPACE.
int put_find_run(const Volume* vol, uint32_t n, uint16_t* out_start) {
  if (vol->total_blocks < n + DATA_START) return VOL_ERR_NO_SPACE;
  for (uint32_t s = DATA_START; s + n <= vol->total_blocks; ++s) {
    const auto first = static_cast<uint16_t>(s);
    const auto end = static_cast<uint16_t>(s + n);
    if (extent_overlaps(vol->active, first, end)) continue;
    if (vol->standby_valid && extent_overlaps(vol->standby, first, end)) continue;
    *out_start = first;
    return VOL_OK;
  }
  return VOL_ERR_NO_SPACE;
}

// Writes the data over n blocks from start, zero-padded, in one write, and
// reads the whole extent back.
int put_write_extent(Backend* b, uint16_t start, uint32_t n, const uint8_t* data, size_t size) {
  const size_t len = static_cast<size_t>(n) * BLOCK_SIZE;
  const std::unique_ptr<uint8_t[]> extent(new (std::nothrow) uint8_t[len]());
  if (!extent) return VOL_ERR_IO;
  if (size != 0) std::memcpy(extent.get(), data, size);
  const uint32_t offset = static_cast<uint32_t>(start) * BLOCK_SIZE;
  if (backend_write_verified_long(b, offset, extent.get(), len) != 0) return VOL_ERR_IO;
  return VOL_OK;
}

}  // namespace

int extent_overlaps(const MetaBlock& mb, uint16_t first, uint16_t end) {
  for (const DirEntry& e : mb.entries) {
    if (e.type != ENTRY_FILE) continue;
    if (extents_overlap(first, end, e.start, e.start + extent_blocks(e.size))) return 1;
  }
  return 0;
}

uint32_t vol_put_traffic(size_t size) {
  // The zero-padded extent written and read back, then the commit.
  const uint32_t extent = extent_blocks(static_cast<uint32_t>(size)) * BLOCK_SIZE;
  return 2 * extent + vol_commit_traffic();
}

int put_target(const Volume* vol, const char* path, size_t size, PutTarget* out) {
  if (vol == nullptr || out == nullptr || size > FILE_MAX) return VOL_ERR_INVALID;
  *out = PutTarget{};
  int rc = path_split(vol, path, &out->parent, out->name);
  if (rc != VOL_OK) return rc;
  rc = put_choose_slot(vol->active, out->parent, out->name, &out->slot);
  if (rc != VOL_OK) return rc;
  out->replaces = vol->active.entries[out->slot].type == ENTRY_FILE;
  out->blocks = extent_blocks(static_cast<uint32_t>(size));
  return VOL_OK;
}

int put_store(Volume* vol, const PutTarget& target, uint16_t start, const uint8_t* data,
              size_t size) {
  const uint16_t checksum = data_checksum(std::span<const uint8_t>(data, size));
  int rc = put_write_extent(vol->backend, start, target.blocks, data, size);
  if (rc != VOL_OK) return rc;
  // Write barrier: the data must be durable before any metadata points at it.
  if (backend_sync(vol->backend) != 0) return VOL_ERR_IO;

  MetaBlock mb = vol->active;
  DirEntry& e = mb.entries[target.slot];
  e = DirEntry{};
  std::copy_n(target.name, NAME_BYTES, e.name.begin());
  e.start = start;
  e.size = static_cast<uint16_t>(size);
  e.checksum = checksum;
  e.type = ENTRY_FILE;
  e.parent = target.parent;
  return vol_commit(vol, &mb);
}

int vol_put(Volume* vol, const char* path, const uint8_t* data, size_t size) {
  if (data == nullptr && size != 0) return VOL_ERR_INVALID;
  PutTarget target;
  int rc = put_target(vol, path, size, &target);
  if (rc != VOL_OK) return rc;
  uint16_t start = 0;
  rc = put_find_run(vol, target.blocks, &start);
  if (rc != VOL_OK) return rc;
  return put_store(vol, target, start, data, size);
}
