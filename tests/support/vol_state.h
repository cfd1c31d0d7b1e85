// The whole state of a volume as a user sees it, for comparing media: what
// mount says, the generation, the tree in listing order and every file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/backend.h"

/// One listed entry and, for a file, what reading it gives.
struct VisibleEntry {
  std::string path;  // from the root, "/docs/a.txt"
  uint16_t type = 0;
  int read = 0;      // vol_read_file result for a file
  std::vector<uint8_t> bytes;
  bool operator==(const VisibleEntry&) const = default;
};

struct VolState {
  int mount = 0;  // vol_mount result; nothing else is filled when it fails
  uint16_t generation = 0;
  uint16_t total_blocks = 0;
  int list = 0;    // first failing vol_list result of the walk, or 0
  int verify = 0;  // vol_verify result
  std::vector<VisibleEntry> tree;  // depth first, each directory in slot order
  bool operator==(const VolState&) const = default;
};

/// Mounts the medium behind b and walks it with the file-system operations.
VolState vol_state_of(Backend* b);
/// The same for a medium held in memory (it is not changed).
VolState vol_state_of(const std::vector<uint8_t>& medium);
/// The state s committed once more unchanged, as a change does that first
/// gives the standby copy's blocks back: the same tree, one generation on.
VolState vol_state_recommitted(const VolState& s);
/// Whether every metadata copy of medium that passes as valid, mounted
/// alone (the other one made invalid, as if it had proved unreadable),
/// lists and reads whole: empty when so, else which copy is not.
std::string vol_every_valid_copy_whole(const std::vector<uint8_t>& medium);
/// A readable account of a state, for failure messages.
std::string vol_state_describe(const VolState& s);
