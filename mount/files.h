// The files the folder has open: each held whole in memory, shared by every
// open of the same name, with the changes not yet committed to the medium.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// Its flags change only through the transitions below (files.cpp), each of
// which keeps these rules:
// - a foreign file is detached;
// - a detached file is never committed again, nor found by its name;
// - an emptied file holds no byte;
// - a refused version is never committed; a truncation starts a new one;
// - a file not loaded holds none of its bytes and no change: only its
//   load, a write over every byte it has, or a truncation to 0 gives it
//   bytes, and with them a version of its own.
struct OpenFile {
  uint16_t parent;         // the directory that holds it
  char name[NAME_BYTES];   // its stored name, zero-padded
  std::vector<uint8_t> data;
  // data holds every byte of the file; not yet while a writable open that
  // did not truncate leaves them on the medium, until a call needs them.
  bool loaded;
  uint32_t stored_size;  // not loaded: the size of the medium's version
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
/// The medium has left: every open file is foreign (and so detached), and
/// no removal waits for it.
void open_files_all_foreign(OpenFiles* files);
/// Whether an open file (not detached) lies in directory dir.
bool open_files_in_dir(const OpenFiles* files, uint16_t dir);
/// Whether name is one FUSE gives an open file that it moves away:
/// ".fuse_hidden" and sixteen hexadecimal digits.
bool open_files_hidden_name(std::string_view name);

// The transitions of one open file.

/// Made by the folder, not yet on the medium, numbered ino: a change to
/// commit even while it stays empty (touch makes an entry), emptied.
void open_file_created(OpenFile* f, uint64_t ino);
/// Opened from the medium holding data (moved from *data), numbered ino:
/// clean.
void open_file_opened(OpenFile* f, uint64_t ino, std::vector<uint8_t>* data);
/// Opened from the medium, its stored_size bytes left there, numbered ino:
/// clean, not loaded.
void open_file_opened_unloaded(OpenFile* f, uint64_t ino, uint32_t stored_size);
/// The medium's bytes of a file not loaded (moved from *data): loaded, clean.
void open_file_loaded(OpenFile* f, std::vector<uint8_t>* data);
/// Opened from the medium with O_TRUNC, its bytes not read, numbered ino:
/// emptied, and a change to commit unless the medium's version
/// (stored_size bytes) is empty too.
void open_file_opened_truncated(OpenFile* f, uint64_t ino, uint32_t stored_size);
/// One more handle on f.
void open_file_held(OpenFile* f);
/// One handle fewer: true when it was the last.
bool open_file_released(OpenFile* f);
/// size bytes of buf stored at off (the file grown with zero bytes to
/// reach it): a change to commit, no longer emptied. A file not loaded
/// takes only a write from byte 0 over all its bytes, which loads it. 0,
/// -ENOMEM or -EIO (a file not loaded), which change nothing.
int open_file_written(OpenFile* f, size_t off, const char* buf, size_t size);
/// A write refused for lack of room: this version is never committed.
void open_file_refused(OpenFile* f);
/// Cut or grown to size bytes, a new version: no longer refused, emptied
/// when size is 0, a change to commit when the size changed. A file not
/// loaded is loaded by a cut to 0 and takes no other. 0, -EINVAL, -EFBIG,
/// -ENOMEM or -EIO (a file not loaded), which change nothing.
int open_file_truncated(OpenFile* f, off_t size);
/// What f holds is on the medium now; no failure of its commits stands.
void open_file_committed(OpenFile* f);
/// A flush's (by_fsync false) or an fsync's commit of f failed and its
/// caller heard so; a refused version's failures are the refusal its write
/// answered, and are not noted.
void open_file_failure_heard(OpenFile* f, bool by_fsync);
/// Unlinked or replaced while open: nothing of it reaches the medium.
void open_file_detached(OpenFile* f);
/// Moved away by FUSE to hidden (shorter than HIDDEN_NAME_BYTES): detached,
/// and known by that name until its last close.
void open_file_hidden(OpenFile* f, std::string_view hidden);
/// The rename FUSE hid f for failed: it is the file of its name again,
/// unless it is foreign.
void open_file_unhidden(OpenFile* f);
/// Renamed with its entry to name in directory parent.
void open_file_moved(OpenFile* f, uint16_t parent, const char* name);

/// What a commit of f would do.
enum OpenFileCommit {
  COMMIT_NOTHING,  // clean or detached: nothing to write
  COMMIT_DUE,      // holds a change to commit
  COMMIT_FOREIGN,  // fails: its medium has left
  COMMIT_REFUSED,  // fails: this version did not fit
};
OpenFileCommit open_file_commit_state(const OpenFile* f);
/// The file's size: of its bytes, or of the medium's version while it is not loaded.
size_t open_file_size(const OpenFile* f);
/// Whether a flush of f leaves it as it is: an empty state that no byte
/// has followed yet (and that was not refused) waits for fsync or the last
/// close.
bool open_file_flush_waits(const OpenFile* f);
