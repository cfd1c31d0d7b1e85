/*
 * Stamps each kept copy with its entry's start, size and checksum and with a trust window. A find
 * needs both to match; pruning compares only the entry, so a copy from a lapsed window may stay in
 * memory but is not returned.
 */
#include "mount/kept.h"

#include <new>

namespace {

bool kept_for(const KeptFile& k, const DirEntry& e) {
  return k.window != 0 && e.type == ENTRY_FILE && e.start == k.start && e.size == k.size &&
         e.checksum == k.checksum;
}

void kept_drop(KeptFile* k) {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint8_t>().swap(k->bytes);
  k->window = 0;
}

}  // namespace

void mount_kept_put(MountKept* kept, int slot, const DirEntry& e, const std::vector<uint8_t>& bytes,
                    uint64_t window) {
  if (slot < 0 || slot >= ENTRY_SLOTS) return;
  KeptFile& k = kept->slot[slot];
  // The old copy goes first, so each return below leaves the slot empty, not stale.
  kept_drop(&k);
  if (window == 0 || e.type != ENTRY_FILE || bytes.size() != e.size) return;
  try {
    k.bytes = bytes;
  } catch (const std::bad_alloc&) {
    return;
  }
  k.start = e.start;
  k.size = e.size;
  k.checksum = e.checksum;
  k.window = window;
}

const std::vector<uint8_t>* mount_kept_find(const MountKept* kept, int slot, const DirEntry& e,
                                            uint64_t window) {
  if (slot < 0 || slot >= ENTRY_SLOTS || window == 0) return nullptr;
  const KeptFile& k = kept->slot[slot];
  return k.window == window && kept_for(k, e) ? &k.bytes : nullptr;
}

void mount_kept_prune(MountKept* kept, const MetaBlock& mb) {
  for (int s = 0; s < ENTRY_SLOTS; ++s) {
    if (!kept_for(kept->slot[s], mb.entries[s])) kept_drop(&kept->slot[s]);
  }
}

void mount_kept_drop_all(MountKept* kept) {
  for (KeptFile& k : kept->slot) kept_drop(&k);
}
