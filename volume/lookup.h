// Entries of a metadata copy by name and by directory, and the rule for
// names this system writes. No I/O, no heap.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "volume/layout.h"

/// Longest leaf name this system writes.
constexpr size_t LEAF_MAX = 12;

/// A stored name: 1 to 13 bytes, zero-padded in the 14-byte field whose
/// byte 13 is zero, so that its bytes read as a terminated string.
struct VolName {
  std::array<uint8_t, NAME_BYTES> bytes;
  const char* text() const { return reinterpret_cast<const char*>(bytes.data()); }
};

/// The stored form of text, as it stands: VOL_OK, or VOL_ERR_INVALID when it
/// is empty, over 13 bytes or holds a zero byte. No name rule applied.
int vol_name_from(std::string_view text, VolName* out);
/// The name an entry holds.
VolName vol_name_of(const DirEntry& e);

/// A byte a leaf name may hold: an ASCII letter or digit, "-", "." or "_".
constexpr bool path_leaf_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}
/// The rule for a name this system writes: 1 to 12 bytes, each a leaf byte.
bool vol_leaf_valid(std::string_view name);

/// Slot index (0..15) of the live entry of that name in directory parent, or -1.
int dir_lookup(const MetaBlock& mb, uint16_t parent, const char* name);
/// 1 when a live entry has directory dir as its parent, else 0.
int dir_has_entries(const MetaBlock& mb, uint16_t dir);
/// Whether directory id dir is the directory of slot or lies below it.
bool dir_within(const MetaBlock& mb, int slot, uint16_t dir);
/// Lowest free slot, or -1.
int dir_free_slot(const MetaBlock& mb);
