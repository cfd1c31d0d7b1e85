// Arbitrary path strings against arbitrary metadata (valid or not) through
// path_resolve_dir, path_split and dir_lookup. Besides not crashing, their
// answers must agree with the metadata they were given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "volume/layout.h"
#include "volume/path.h"
#include "volume/volume.h"

namespace {

// Layout of an input: total_blocks (2 bytes), a metadata copy (512 bytes,
// zero-padded when short), then the path text (up to its first zero byte).
constexpr size_t HEADER = 2 + META_BYTES;

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_dir_id(const MetaBlock& mb, uint16_t id) {
  return id == ROOT_ID || (id <= ENTRY_SLOTS && mb.entries[id - 1].type == ENTRY_DIR);
}

bool leaf_char(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t head[HEADER] = {};
  std::memcpy(head, data, std::min(size, HEADER));
  Volume vol{};
  vol.total_blocks = static_cast<uint16_t>(head[0] | head[1] << 8);
  meta_decode(std::span<const uint8_t, META_BYTES>(head + 2, META_BYTES), &vol.active);
  const std::string path =
      size > HEADER ? std::string(reinterpret_cast<const char*>(data + HEADER), size - HEADER)
                    : std::string();
  const char* text = path.c_str();  // ends at the first zero byte, as a C string does
  const MetaBlock& mb = vol.active;

  uint16_t dir = 0xFFFF;
  const int resolved = path_resolve_dir(&vol, text, &dir);
  check(resolved == VOL_OK || resolved == VOL_ERR_INVALID || resolved == VOL_ERR_NOT_FOUND ||
        resolved == VOL_ERR_NOT_DIR);
  check(resolved == VOL_OK ? is_dir_id(mb, dir) : dir == 0xFFFF);

  uint16_t parent = 0xFFFF;
  uint8_t name[NAME_BYTES];
  std::memset(name, 0xEE, sizeof name);
  const int split = path_split(&vol, text, &parent, name);
  check(split == VOL_OK || split == VOL_ERR_INVALID || split == VOL_ERR_NOT_FOUND ||
        split == VOL_ERR_NOT_DIR);
  if (split != VOL_OK) {
    check(parent == 0xFFFF && name[0] == 0xEE);
  } else {
    check(is_dir_id(mb, parent));
    const size_t len = strnlen(reinterpret_cast<const char*>(name), NAME_BYTES);
    check(len >= 1 && len <= LEAF_MAX);
    for (size_t i = 0; i < NAME_BYTES; ++i) check(i < len ? leaf_char(name[i]) : name[i] == 0);
    // The leaf found where the split put it is what resolving the whole
    // path walks to last.
    const int slot = dir_lookup(mb, parent, reinterpret_cast<const char*>(name));
    if (slot >= 0 && mb.entries[slot].type == ENTRY_DIR) {
      check(resolved == VOL_OK && dir == slot + 1);
    }
  }
  check(path_split(&vol, nullptr, &parent, name) == VOL_ERR_INVALID);

  // The path as one name, under every directory id and a few beyond.
  for (uint32_t id = 0; id <= ENTRY_SLOTS + 1; ++id) {
    const int slot = dir_lookup(mb, static_cast<uint16_t>(id), text);
    check(slot >= -1 && slot < ENTRY_SLOTS);
    if (slot < 0) continue;
    const DirEntry& e = mb.entries[slot];
    check(e.type != ENTRY_FREE && e.parent == id && std::strlen(text) <= NAME_BYTES - 1);
    EntryInfo info{};
    entry_to_info(e, slot, &info);
    check(std::strcmp(info.name, text) == 0 && info.id == slot + 1);
  }
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    EntryInfo info;
    std::memset(&info, 0xEE, sizeof info);
    entry_to_info(mb.entries[slot], slot, &info);
    check(info.name[NAME_BYTES - 1] == 0 && info.id == slot + 1);
  }
  return 0;
}
