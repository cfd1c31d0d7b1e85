// Arbitrary bytes as a cartridge: mount, count, list, read and verify
// everything (also through the command handlers), then one change (put, rm,
// mkdir or rmdir), possibly with one write answered as done but not stored,
// and cut short by a power loss before a write or torn inside one. Whatever the medium holds, nothing may crash, and the
// change must keep copy-on-write: the files of both copies and the active
// copy itself stay byte for byte, a refused change writes nothing, and a
// fresh mount shows either the old state or the new one, which differs from
// the old in one slot only; a change cut short may leave the new one only
// when its last write got through whole.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands/ftv2.h"
#include "tests/support/mem_backend.h"
#include "volume/layout.h"
#include "volume/modify.h"
#include "volume/path.h"
#include "volume/read.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

// Layout of an input: a 7-byte header, then the medium.
//   h[0] bit 0/1/2: make the superblock / copy A / copy B sum to zero first
//   h[0] bit 3: lose power just before write number h[1] of the change
//   h[0] bit 4 (with bit 3): instead, write h[1] stores its first h[5..6]
//   bytes (little-endian) and then the power goes: torn after any byte, or,
//   when h[5..6] reaches its length, lost just after it
//   h[2..3]: size of the put's data, little-endian
//   h[4] bits 0-1: the change (put, rm, mkdir, rmdir); bits 2-7: its path
//   (see change_paths)
constexpr size_t HEADER = 7;
enum Change { PUT, RM, MKDIR, RMDIR };

// Makes the record at its place in the medium sum to zero; every other byte
// stays as the input had it.
void seal_superblock(std::vector<uint8_t>& medium) {
  if (medium.size() < SUPERBLOCK_OFFSET + SUPERBLOCK_BYTES) return;
  std::span<uint8_t, SUPERBLOCK_BYTES> raw(medium.data() + SUPERBLOCK_OFFSET, SUPERBLOCK_BYTES);
  Superblock sb;
  superblock_decode(raw, &sb);
  superblock_seal(&sb, raw);
}

void seal_meta(std::vector<uint8_t>& medium, size_t offset) {
  if (medium.size() < offset + META_BYTES) return;
  std::span<uint8_t, META_BYTES> raw(medium.data() + offset, META_BYTES);
  MetaBlock mb;
  meta_decode(raw, &mb);
  meta_seal(&mb, raw);
}

// The path of a slot's entry, from the root down, or "" when its chain is
// not one that mount accepts.
std::string entry_path(const MetaBlock& mb, int slot) {
  std::string path;
  for (int steps = 0; steps <= ENTRY_SLOTS; ++steps) {
    const DirEntry& e = mb.entries[slot];
    char name[NAME_BYTES] = {};
    std::memcpy(name, e.name.data(), NAME_BYTES - 1);
    path = "/" + std::string(name) + path;
    if (e.parent == ROOT_ID) return path;
    if (e.parent > ENTRY_SLOTS) return "";
    slot = e.parent - 1;
  }
  return "";
}

struct Snapshot {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> extents;  // byte ranges of files of both copies
};

void add_extents(const MetaBlock& mb, Snapshot* s) {
  for (const DirEntry& e : mb.entries) {
    if (e.type != ENTRY_FILE) continue;
    const size_t at = static_cast<size_t>(e.start) * BLOCK_SIZE;
    s->extents.emplace_back(at, at + e.size);
  }
}

bool same_range(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t from,
                size_t to) {
  to = std::min({to, a.size(), b.size()});
  return from >= to || std::memcmp(a.data() + from, b.data() + from, to - from) == 0;
}

bool same_meta(const MetaBlock& x, const MetaBlock& y) {
  MetaBytes bx{};
  MetaBytes by{};
  meta_encode(x, bx);
  meta_encode(y, by);
  return bx == by;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void read_everything(Volume* vol) {
  uint16_t generation = 0;
  uint32_t files = 0;
  uint32_t dirs = 0;
  check(vol_stats(vol, &generation, &files, &dirs) == VOL_OK);
  check(files + dirs <= ENTRY_SLOTS && generation == vol->active.generation);

  EntryInfo infos[ENTRY_SLOTS];
  size_t count = 0;
  check(vol_list(vol, "/", infos, ENTRY_SLOTS, &count) == VOL_OK && count <= ENTRY_SLOTS);
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    const DirEntry& e = vol->active.entries[slot];
    if (e.type == ENTRY_FREE) continue;
    const std::string path = entry_path(vol->active, slot);
    check(!path.empty());  // mount let only sound parent chains through
    count = 0;
    const int rc = vol_list(vol, path.c_str(), infos, ENTRY_SLOTS, &count);
    check(rc != VOL_OK || count <= ENTRY_SLOTS);
    vol_list(vol, path.c_str(), infos, 1, &count);
    std::vector<uint8_t> buf;
    if (vol_read_file(vol, path.c_str(), &buf) == VOL_OK) check(buf.size() <= FILE_MAX);
  }
  vol_verify(vol, nullptr, nullptr);
}

// The command handlers print what they find; their output is thrown away.
void run_handlers(Backend* b, const MetaBlock* mb) {
  cmd_info(b);
  cmd_verify(b);
  cmd_ls(b, nullptr);
  if (mb == nullptr) return;
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    if (mb->entries[slot].type == ENTRY_FREE) continue;
    const std::string path = entry_path(*mb, slot);
    cmd_ls(b, path.c_str());
    cmd_get(b, path.c_str(), "/dev/null");
  }
}

// What a change may name: a new name in the root or in any directory, or
// any existing entry.
std::vector<std::string> change_paths(const MetaBlock& mb) {
  std::vector<std::string> paths = {"/fz.new"};
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    const DirEntry& e = mb.entries[slot];
    if (e.type == ENTRY_FREE) continue;
    if (e.type == ENTRY_DIR) paths.push_back(entry_path(mb, slot) + "/fz.new");
    paths.push_back(entry_path(mb, slot));
  }
  return paths;
}

// The slots in which two copies differ; -1 when the rest of the block
// (magic, reserved bytes) differs too.
int changed_slots(const MetaBlock& x, const MetaBlock& y) {
  if (x.magic != y.magic || x.reserved != y.reserved) return -1;
  int n = 0;
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    std::array<uint8_t, DIR_ENTRY_BYTES> ex{};
    std::array<uint8_t, DIR_ENTRY_BYTES> ey{};
    dir_entry_encode(x.entries[slot], ex);
    dir_entry_encode(y.entries[slot], ey);
    n += ex != ey ? 1 : 0;
  }
  return n;
}

int run_change(Volume* vol, Change change, const std::string& path,
               const std::vector<uint8_t>& content) {
  switch (change) {
    case PUT:
      return vol_put(vol, path.c_str(), content.data(), content.size());
    case RM:
      return vol_remove(vol, path.c_str());
    case MKDIR:
      return vol_mkdir(vol, path.c_str());
    case RMDIR:
      return vol_rmdir(vol, path.c_str());
  }
  return VOL_ERR_INVALID;
}

// The entry the path names in a mounted volume, or -1.
int named_slot(const Volume* vol, const std::string& path) {
  uint16_t parent = 0;
  uint8_t name[NAME_BYTES];
  if (path_split(vol, path.c_str(), &parent, name) != VOL_OK) return -1;
  return dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size <= HEADER) return 0;
  const uint8_t flags = data[0];
  const uint8_t cut = data[1];
  const size_t put_size = (data[2] | static_cast<size_t>(data[3]) << 8) % (FILE_MAX + 2);
  const auto change = static_cast<Change>(data[4] & 3);
  std::vector<uint8_t> medium(data + HEADER, data + size);
  if (flags & 1) seal_superblock(medium);
  if (flags & 2) seal_meta(medium, META_A_OFFSET);
  if (flags & 4) seal_meta(medium, META_B_OFFSET);

  MemMedium m(std::move(medium));
  Backend b = mem_backend(&m);
  Volume vol{};
  const int mounted = vol_mount(&vol, &b);
  if (mounted != VOL_OK) {
    check(mounted == VOL_ERR_IO || mounted == VOL_ERR_NOT_VOLUME || mounted == VOL_ERR_CORRUPT);
    run_handlers(&b, nullptr);
    for (const char* word : {"rm", "mkdir", "rmdir"}) cmd_modify(&b, word, "/fz.new");
    check(m.writes == 0);  // nothing changes a medium that does not mount
    return 0;
  }
  check(meta_valid(vol.active, vol.total_blocks) == 1);
  check(vol.standby_valid == 0 || meta_valid(vol.standby, vol.total_blocks) == 1);
  read_everything(&vol);
  run_handlers(&b, &vol.active);
  check(m.writes == 0);

  Snapshot before;
  before.bytes = m.bytes;
  add_extents(vol.active, &before);
  if (vol.standby_valid) add_extents(vol.standby, &before);
  const MetaBlock old_active = vol.active;
  const uint32_t active_at = vol.active_block * BLOCK_SIZE;
  const uint16_t old_standby_block = vol.standby_block;

  const std::vector<std::string> paths = change_paths(vol.active);
  const std::string& path = paths[(data[4] >> 2) % paths.size()];
  const int old_slot = named_slot(&vol, path);
  std::vector<uint8_t> content(change == PUT ? put_size : 0);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + cut);
  const size_t keep = data[5] | static_cast<size_t>(data[6]) << 8;
  const bool torn = (flags & 0x18) == 0x18;
  const int power_at = (flags & 8) != 0 ? m.writes + cut : 0;
  if (torn) {
    m.tear_write = power_at;
    m.tear_keep = keep;
  } else {
    m.cut_write = power_at;
  }
  // A write the medium answers as done and does not store (bad contact).
  if ((flags & 0x20) != 0) m.drop_writes = {m.writes + 1 + (flags >> 6)};
  const int put = run_change(&vol, change, path, content);
  m.drop_writes.clear();
  m.powered = true;
  m.cut_write = 0;
  m.tear_write = 0;

  // Copy-on-write: no byte of a file of either copy, and no byte of the
  // active copy, was written, whatever the put answered.
  for (const auto& [from, to] : before.extents) check(same_range(before.bytes, m.bytes, from, to));
  check(same_range(before.bytes, m.bytes, active_at, active_at + META_BYTES));
  if (put != VOL_OK && put != VOL_ERR_IO) check(m.bytes == before.bytes);

  Volume again{};
  check(vol_mount(&again, &b) == VOL_OK);
  if (put != VOL_OK && same_meta(again.active, old_active)) return 0;
  // Anything else must be the whole new state.
  const bool lost_after_last_write = torn && power_at != 0 &&
                                     m.write_log.size() == static_cast<size_t>(power_at) &&
                                     m.write_log.back().len <= keep;
  check(put == VOL_OK || (put == VOL_ERR_IO && lost_after_last_write));
  check(again.active_block == old_standby_block);
  check(again.active.generation == static_cast<uint16_t>(old_active.generation + 1));
  check(changed_slots(again.active, old_active) == 1);
  const int new_slot = named_slot(&again, path);
  if (change == PUT) {
    std::vector<uint8_t> got;
    check(vol_read_file(&again, path.c_str(), &got) == VOL_OK);
    check(got == content);
  } else if (change == MKDIR) {
    check(old_slot < 0 && new_slot >= 0 && again.active.entries[new_slot].type == ENTRY_DIR);
  } else {
    check(old_slot >= 0 && again.active.entries[old_slot].type == ENTRY_FREE);
  }
  read_everything(&again);
  return 0;
}
