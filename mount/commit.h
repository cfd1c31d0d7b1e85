// An open file's bytes to the medium, in one commit.
#pragma once

#include <cstdint>
#include <vector>

#include "mount/fs.h"
#include "mount/tree.h"

/// Commits f to the medium when it holds uncommitted changes: 0 or -errno.
/// The guard checked the medium for it: checked is that check's answer,
/// which a commit that is due fails with. On failure f keeps its bytes and
/// stays dirty, so the commit can be retried.
int mount_commit(MountFs* fs, OpenFile* f, int checked);
/// Commits data as the whole file name in directory parent, over the
/// medium the guard checked: 0 or -errno.
int mount_commit_bytes(MountFs* fs, uint16_t parent, const char* name,
                       const std::vector<uint8_t>& data);
/// mount_commit, with a failure logged: for the commits no caller hears of.
int mount_commit_or_log(MountFs* fs, OpenFile* f, int checked);
/// At the end of the mount: commits every open file that holds changes,
/// logging for each whether it was stored. 0 when all were (a version
/// refused for room, never to be stored, aside), else -1.
int mount_commit_all(MountFs* fs, int checked);
/// After f's bytes were committed (alone, or in a set of the caller's):
/// f is clean, and its entry has f's inode number.
void mount_commit_done(MountFs* fs, OpenFile* f);
/// f's path as the folder shows it, for the log and the desktop; the name
/// alone for a file of a medium that has left, whose directories the
/// volume now held does not know.
ShownPath mount_file_shown_path(const MountFs* fs, const OpenFile* f);
