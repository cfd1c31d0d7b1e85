/*
 * Reduces a medium to a plain value that can be compared or printed, by mounting it, walking its
 * tree from the root and verifying it. Errors are recorded in the state and do not stop the walk,
 * so a damaged volume still gives a partial tree. The check of single metadata copies builds on
 * this, taking the state of a medium with the other copy spoiled.
 */
#include "tests/support/vol_state.h"

#include <sstream>

#include "tests/support/mem_backend.h"
#include "volume/layout.h"
#include "volume/read.h"
#include "volume/volume.h"

namespace {

void walk_dir(const Volume& vol, const std::string& dir, VolState* out) {
  EntryInfo list[ENTRY_SLOTS];
  size_t count = 0;
  const int rc = vol_list(&vol, dir.c_str(), list, ENTRY_SLOTS, &count);
  if (rc != VOL_OK) {
    // The first failure is kept; directories still to come are walked all the same.
    if (out->list == 0) out->list = rc;
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    VisibleEntry e;
    e.path = dir + (dir == "/" ? "" : "/") + list[i].name;
    e.type = list[i].type;
    if (e.type == ENTRY_FILE) {
      e.read = vol_read_file(&vol, e.path.c_str(), &e.bytes);
    }
    const bool is_dir = e.type == ENTRY_DIR;
    // Copied because e is moved into the tree before the descent, which puts a directory ahead of
    // its contents.
    const std::string path = e.path;
    out->tree.push_back(std::move(e));
    if (is_dir) walk_dir(vol, path, out);
  }
}

}  // namespace

VolState vol_state_of(Backend* b) {
  VolState s;
  Volume vol;
  s.mount = vol_mount(&vol, b);
  if (s.mount != VOL_OK) return s;
  s.generation = vol.active.generation;
  s.total_blocks = vol.total_blocks;
  walk_dir(vol, "/", &s);
  s.verify = vol_verify(&vol, nullptr, nullptr);
  return s;
}

VolState vol_state_of(const std::vector<uint8_t>& medium) {
  MemMedium m(medium);
  Backend b = mem_backend(&m);
  return vol_state_of(&b);
}

VolState vol_state_recommitted(const VolState& s) {
  VolState out = s;
  // The cast wraps the generation at 16 bits: 65535 is followed by 0.
  out.generation = static_cast<uint16_t>(s.generation + 1);
  return out;
}

std::string vol_every_valid_copy_whole(const std::vector<uint8_t>& medium) {
  for (const uint32_t at : {META_A_OFFSET, META_B_OFFSET}) {
    std::vector<uint8_t> alone = medium;
    const uint32_t other = at == META_A_OFFSET ? META_B_OFFSET : META_A_OFFSET;
    if (alone.size() <= other) continue;
    // Clearing the first byte of the other copy leaves the mount only the one at this offset.
    alone[other] = 0;
    const VolState s = vol_state_of(alone);
    // Only this result excuses a copy; any other mount error counts as not whole.
    if (s.mount == VOL_ERR_CORRUPT) continue;  // this copy is not valid
    bool whole = s.mount == VOL_OK && s.list == VOL_OK && s.verify == VOL_OK;
    for (const VisibleEntry& e : s.tree) whole = whole && e.read == VOL_OK;
    if (!whole) {
      return "the copy at byte " + std::to_string(at) + " passes as valid; alone it is " +
             vol_state_describe(s);
    }
  }
  return {};
}

std::string vol_state_describe(const VolState& s) {
  std::ostringstream o;
  o << "mount " << s.mount;
  if (s.mount != VOL_OK) return o.str();
  o << ", generation " << s.generation << ", " << s.total_blocks << " blocks, list " << s.list
    << ", verify " << s.verify << ", " << s.tree.size() << " entries:";
  for (const VisibleEntry& e : s.tree) {
    o << "\n  " << e.path;
    if (e.type == ENTRY_DIR) {
      o << "/";
    } else {
      // Contents are shown as size and checksum, to keep a failure message short.
      o << " (" << e.bytes.size() << " bytes, sum "
        << data_checksum(std::span<const uint8_t>(e.bytes.data(), e.bytes.size())) << ", read "
        << e.read << ")";
    }
  }
  return o.str();
}
