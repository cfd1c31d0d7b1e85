// The folder's logic in-process: a MountFs over a memory medium (with its
// faults) or over an image file, driven by the same calls FUSE makes, in
// the order the kernel makes them for the programs the tests stand for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mount/fs.h"
#include "mount/options.h"
#include "tests/support/mem_backend.h"

/// A formatted volume of size_kib KiB, as bytes.
std::vector<uint8_t> formatted_medium(uint32_t size_kib);

/// A MountFs that serves medium (a memory medium, never opened again) or
/// an image file, started like the program starts it.
class MemMount {
 public:
  explicit MemMount(std::vector<uint8_t> bytes, bool read_only = false);
  /// Over the image at path (opened as quivet-mount opens it).
  explicit MemMount(const std::string& image_path, bool read_only = false);
  /// Over the medium the options name, as quivet-mount starts.
  explicit MemMount(const MountOptions& opts);
  ~MemMount();
  MemMount(const MemMount&) = delete;
  MemMount& operator=(const MemMount&) = delete;

  /// The result of the start: 0, or what the program would exit with.
  int started() const { return started_; }
  MountFs* fs() { return &fs_; }
  /// The medium's bytes now (memory medium only).
  MemMedium medium;
  /// Makes the last head read, and the last exchange, a second and more
  /// ago, as a quiet second would.
  void quiet_second();
  /// Makes every time the folder keeps ms milliseconds older, as if that
  /// much time had passed.
  void pass_ms(long ms);

 private:
  MountFs fs_{};
  int started_ = -1;
};

/// What a shell redirect's calls answered: the open's (create or open),
/// then the first failure of the rest (flushes, write, release), or 0.
struct RedirectResult {
  int open = 0;
  int rest = 0;
};
/// `echo ... > path` (append: `>>`), as bash makes it: a lookup, the open on a
/// spare descriptor, the flush of that descriptor's close after dup2, the
/// write, the flush of the close, the release.
RedirectResult mount_redirect(MountFs* fs, const std::string& path, const std::string& text,
                              bool append = false);
/// The whole file at path read through the folder: open, read, release; -errno in *rc.
std::vector<uint8_t> mount_read_all(MountFs* fs, const std::string& path, int* rc = nullptr);
/// Writes data whole to path as cp does (create or open with O_TRUNC, one write,
/// flush, release): 0 or the first -errno.
int mount_write_all(MountFs* fs, const std::string& path, const std::vector<uint8_t>& data);
/// The inode number stat of path shows, or 0.
uint64_t mount_ino(MountFs* fs, const std::string& path);
