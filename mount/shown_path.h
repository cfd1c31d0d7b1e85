// A file's path as the folder shows it, for the log: the shown name of
// every directory on the way and of the file, so that a/x and b/x read
// apart.
#pragma once

#include <cstdint>

#include "mount/fs.h"
#include "mount/name.h"

/// Room for the deepest path: every slot a directory on the way, then the
/// leaf, each shown name with its slash.
struct ShownPath {
  char text[(ENTRY_SLOTS + 1) * sizeof(ShownName::text)];
};

/// The path of name in directory dir as the folder shows it, without a
/// leading slash ("notes/n2"); the name alone where the directories do not
/// lead to the root.
ShownPath mount_shown_path(const Volume* vol, uint16_t dir, const char* name);
/// f's path in the folder; the name alone for a file of a medium that has
/// left, whose directories the volume now held does not know.
ShownPath mount_file_shown_path(const MountFs* fs, const OpenFile* f);
