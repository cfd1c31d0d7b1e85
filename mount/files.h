// The files the folder has open: each held whole in memory, shared by every
// open of the same name, with the changes not yet committed to the medium.
#pragma once

#include <cstdint>
#include <vector>

#include "volume/layout.h"

struct OpenFile {
  uint16_t parent;         // the directory that holds it
  char name[NAME_BYTES];   // its stored name, zero-padded
  std::vector<uint8_t> data;
  bool dirty;     // holds changes (or is a new file) not yet on the medium
  bool detached;  // unlinked or replaced while open: nothing left to commit to
  bool foreign;   // read from a cartridge that has since left: its commits fail
  int opens;      // open file handles
};

/// Every open file, the detached ones included until their last close.
struct OpenFiles {
  std::vector<OpenFile*> list;
};

/// The open file of that name in directory parent (detached ones never), or null.
OpenFile* open_files_find(const OpenFiles* files, uint16_t parent, const char* name);
/// A new open file, clean and empty, with no handle yet; null when memory runs out.
OpenFile* open_files_add(OpenFiles* files, uint16_t parent, const char* name);
/// Forgets and frees f.
void open_files_drop(OpenFiles* files, OpenFile* f);
/// Whether an open file (not detached) lies in directory dir.
bool open_files_in_dir(const OpenFiles* files, uint16_t dir);
