#include "volume/write.h"

int vol_commit(Volume* vol, MetaBlock* mb) {
  if (vol == nullptr || mb == nullptr) return VOL_ERR_INVALID;
  const MetaBlock previous = vol->active;
  mb->generation = static_cast<uint16_t>(previous.generation + 1);
  MetaBytes raw{};
  meta_seal(mb, raw);

  const uint32_t offset = static_cast<uint32_t>(vol->standby_block) * BLOCK_SIZE;
  if (backend_write_verified(vol->backend, offset, raw.data(), raw.size()) != 0) return VOL_ERR_IO;
  if (backend_sync(vol->backend) != 0) return VOL_ERR_IO;

  vol->active = *mb;
  vol->standby = previous;
  const uint16_t was_active = vol->active_block;
  vol->active_block = vol->standby_block;
  vol->standby_block = was_active;
  vol->standby_valid = 1;
  return VOL_OK;
}
