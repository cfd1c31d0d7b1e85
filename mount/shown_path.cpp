/*
 * Climbs parent ids from the leaf's directory to the root, then writes the shown names in reverse:
 * for notes/n2 the chain holds notes alone, and n2 is appended last.
 */
#include "mount/shown_path.h"

#include <cstring>

ShownPath mount_shown_path(const Volume* vol, uint16_t dir, const char* name) {
  ShownPath out{};
  // The chain from the leaf up, then written out from the root down.
  uint16_t chain[ENTRY_SLOTS];
  int depth = 0;
  for (uint16_t d = dir; d != ROOT_ID; d = vol->active.entries[d - 1].parent) {
    // A directory's id is its slot plus one. A full chain short of the root means the parents form
    // a loop; depth 0 then drops the directories.
    if (depth == ENTRY_SLOTS || d > ENTRY_SLOTS) {
      depth = 0;
      break;
    }
    chain[depth++] = d;
  }
  size_t at = 0;
  const auto append = [&](const char* stored) {
    const ShownName shown = mount_shown_name(stored);
    const size_t len = std::strlen(shown.text);
    std::memcpy(out.text + at, shown.text, len);
    at += len;
  };
  for (int i = depth - 1; i >= 0; --i) {
    char element[NAME_BYTES] = {};
    std::memcpy(element, vol->active.entries[chain[i] - 1].name.data(), NAME_BYTES - 1);
    append(element);
    out.text[at++] = '/';
  }
  append(name);
  out.text[at] = '\0';
  return out;
}

ShownPath mount_file_shown_path(const MountFs* fs, const OpenFile* f) {
  return mount_shown_path(&fs->held.vol, f->foreign ? ROOT_ID : f->parent, f->name);
}
