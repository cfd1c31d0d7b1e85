/*
 * Scans the slots of one metadata copy in order and converts names between text and their stored
 * form. A directory's id is its slot index plus one, so the parent fields link the slots into a
 * tree: the scans match one level of it, and dir_within climbs it.
 */
#include "volume/lookup.h"

#include <algorithm>
#include <cstring>

int vol_name_from(std::string_view text, VolName* out) {
  if (out == nullptr || text.empty() || text.size() > NAME_BYTES - 1 ||
      text.find('\0') != std::string_view::npos) {
    return VOL_ERR_INVALID;
  }
  out->bytes.fill(0);
  std::copy(text.begin(), text.end(), out->bytes.begin());
  return VOL_OK;
}

VolName vol_name_of(const DirEntry& e) {
  VolName n{};
  // Byte 13 stays zero whatever the slot holds there, so text() always ends inside the field.
  std::copy_n(e.name.begin(), NAME_BYTES - 1, n.bytes.begin());
  return n;
}

bool vol_leaf_valid(std::string_view name) {
  if (name.empty() || name.size() > LEAF_MAX) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return path_leaf_char(static_cast<unsigned char>(c)); });
}

int dir_lookup(const MetaBlock& mb, uint16_t parent, const char* name) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    const DirEntry& e = mb.entries[k];
    if (e.type == ENTRY_FREE || e.parent != parent) continue;
    char slot_name[NAME_BYTES] = {};
    std::memcpy(slot_name, e.name.data(), NAME_BYTES - 1);
    if (std::strcmp(slot_name, name) == 0) return k;
  }
  return -1;
}

int dir_has_entries(const MetaBlock& mb, uint16_t dir) {
  for (const DirEntry& e : mb.entries) {
    if (e.type != ENTRY_FREE && e.parent == dir) return 1;
  }
  return 0;
}

bool dir_within(const MetaBlock& mb, int slot, uint16_t dir) {
  // With slot 2 the id sought is 3: a directory 5 whose parent is 3 climbs 5, 3 and matches. The
  // root is never within a slot.
  const auto top = static_cast<uint16_t>(slot + 1);
  // In a valid copy every chain reaches the root within 16 steps; the bound
  // and the id test keep any other copy from being read out of range.
  for (int steps = 0; dir != ROOT_ID && dir <= ENTRY_SLOTS && steps <= ENTRY_SLOTS; ++steps) {
    if (dir == top) return true;
    dir = mb.entries[dir - 1].parent;
  }
  return false;
}

int dir_free_slot(const MetaBlock& mb) {
  for (int k = 0; k < ENTRY_SLOTS; ++k) {
    if (mb.entries[k].type == ENTRY_FREE) return k;
  }
  return -1;
}
