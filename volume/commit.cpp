#include <algorithm>

#include "volume/write.h"

namespace {

// A copy is valid only while its first byte is the 'D' of "DIR2". The new
// copy goes over the standby location in three steps, each read back and
// made durable before the next: the first byte is cleared, so the location
// fails the magic test whatever else it holds; bytes 1..511 follow and are
// read back whole, with byte 0 still clear; the first byte goes down last. A
// power loss anywhere leaves either an invalid location (the mount keeps the
// active copy) or the whole new copy, never old bytes behind new ones. The
// cleared byte is read back before the body goes down: a medium that
// answered it as written without storing it would otherwise leave the old
// magic in front of whatever part of the body a power loss lets through.
constexpr uint8_t MAGIC_CLEARED = 0;

int commit_clear_magic(Backend* b, uint32_t offset) {
  if (backend_write_verified(b, offset, &MAGIC_CLEARED, 1) != 0) return VOL_ERR_IO;
  return backend_sync(b) == 0 ? VOL_OK : VOL_ERR_IO;
}

int commit_write_body(Backend* b, uint32_t offset, const MetaBytes& raw) {
  if (backend_write(b, offset + 1, raw.data() + 1, raw.size() - 1) != 0) return VOL_ERR_IO;
  MetaBytes back{};
  if (backend_read(b, offset, back.data(), back.size()) != 0) return VOL_ERR_IO;
  if (back[0] != MAGIC_CLEARED || !std::equal(raw.begin() + 1, raw.end(), back.begin() + 1)) {
    return VOL_ERR_IO;
  }
  return backend_sync(b) == 0 ? VOL_OK : VOL_ERR_IO;
}

int commit_set_magic(Backend* b, uint32_t offset, const MetaBytes& raw) {
  if (backend_write_verified(b, offset, raw.data(), 1) != 0) return VOL_ERR_IO;
  return backend_sync(b) == 0 ? VOL_OK : VOL_ERR_IO;
}

}  // namespace

uint32_t vol_commit_traffic() {
  // The first byte cleared and read back; bytes 1..511 and the read-back of
  // all 512; the first byte written and read back.
  return 2 + (META_BYTES - 1) + META_BYTES + 2;
}

namespace {

// The commit over the standby location; clear: its first byte is cleared
// first, else it is known clear already.
int commit_over_standby(Volume* vol, MetaBlock* mb, bool clear) {
  if (vol == nullptr || mb == nullptr) return VOL_ERR_INVALID;
  const MetaBlock previous = vol->active;
  mb->generation = static_cast<uint16_t>(previous.generation + 1);
  MetaBytes raw{};
  meta_seal(mb, raw);

  Backend* b = vol->backend;
  const uint32_t offset = static_cast<uint32_t>(vol->standby_block) * BLOCK_SIZE;
  if (clear && commit_clear_magic(b, offset) != VOL_OK) return VOL_ERR_IO;
  if (commit_write_body(b, offset, raw) != VOL_OK) return VOL_ERR_IO;
  if (commit_set_magic(b, offset, raw) != VOL_OK) return VOL_ERR_IO;

  vol->active = *mb;
  vol->standby = previous;
  const uint16_t was_active = vol->active_block;
  vol->active_block = vol->standby_block;
  vol->standby_block = was_active;
  vol->standby_valid = 1;
  return VOL_OK;
}

}  // namespace

int vol_commit(Volume* vol, MetaBlock* mb) { return commit_over_standby(vol, mb, true); }

int vol_commit_cleared(Volume* vol, MetaBlock* mb) { return commit_over_standby(vol, mb, false); }

int vol_standby_invalidate(Volume* vol) {
  if (vol == nullptr) return VOL_ERR_INVALID;
  const uint32_t offset = static_cast<uint32_t>(vol->standby_block) * BLOCK_SIZE;
  if (commit_clear_magic(vol->backend, offset) != VOL_OK) return VOL_ERR_IO;
  // As a mount finds the medium now: one valid copy.
  vol->standby = MetaBlock{};
  vol->standby_valid = 0;
  return VOL_OK;
}
