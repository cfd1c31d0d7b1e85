// The files the folder has open: each held whole in memory, shared by every
// open of the same name, with the changes not yet committed to the medium.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "volume/layout.h"

/// Room for the name FUSE gives an open file that is unlinked or renamed
/// over, with its terminator.
constexpr size_t HIDDEN_NAME_BYTES = 40;

/// What the callers of flush and fsync heard of a file's commits that
/// failed since its last one that succeeded (mount/told.cpp).
struct CommitHeard {
  bool failure;   // a flush or fsync answered one
  bool by_fsync;  // an fsync did: its caller asked for the commit and heard
};

struct OpenFile {
  uint16_t parent;         // the directory that holds it
  char name[NAME_BYTES];   // its stored name, zero-padded
  std::vector<uint8_t> data;
  bool dirty;     // holds changes (or is a new file) not yet on the medium
  // Empty since it was created, opened with O_TRUNC or truncated to 0, and
  // no byte written since: a flush leaves that state off the medium (a
  // shell's redirect closes a spare descriptor before the first byte);
  // fsync and the last close commit it.
  bool emptied;
  // A write was refused for lack of room: this version is never committed,
  // so the medium keeps the file's last committed state, until a truncation
  // starts a new version.
  bool refused;
  bool detached;  // unlinked or replaced while open: nothing left to commit to
  bool foreign;   // read from a cartridge that has since left: its commits fail
  CommitHeard heard;
  int opens;      // open file handles
  uint64_t ino;   // its inode number, from its creation or first open on
  // The name FUSE moved the file to when it was unlinked or replaced while
  // open, known in memory only; empty otherwise.
  char hidden[HIDDEN_NAME_BYTES];
};

/// An entry on the medium whose removal waits for the next operation: FUSE
/// moves an open file away before a rename replaces it, and that rename is
/// then one commit that frees it.
struct PendingRemoval {
  bool set;
  uint16_t parent;
  char name[NAME_BYTES];
};

/// Every open file, the detached ones included until their last close.
struct OpenFiles {
  std::vector<OpenFile*> list;
  PendingRemoval removal;
};

/// The open file of that name in directory parent (detached ones never), or null.
OpenFile* open_files_find(const OpenFiles* files, uint16_t parent, const char* name);
/// The open file that FUSE calls hidden in directory parent, or null.
OpenFile* open_files_find_hidden(const OpenFiles* files, uint16_t parent, std::string_view hidden);
/// A new open file, clean and empty, with no handle yet; null when memory runs out.
OpenFile* open_files_add(OpenFiles* files, uint16_t parent, const char* name);
/// Forgets and frees f.
void open_files_drop(OpenFiles* files, OpenFile* f);
/// Whether an open file (not detached) lies in directory dir.
bool open_files_in_dir(const OpenFiles* files, uint16_t dir);
/// Whether name is one FUSE gives an open file that it moves away:
/// ".fuse_hidden" and sixteen hexadecimal digits.
bool open_files_hidden_name(std::string_view name);
