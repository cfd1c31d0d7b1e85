// A small file system of a test's own: a tmpfs of a few KiB, mounted on a
// folder in a mount namespace private to the test process where one can be
// made, and unmounted again on every path out of the test.
#pragma once

#include <cstddef>
#include <string>

class ScratchMount {
 public:
  /// Mounts a tmpfs of about bytes (whole pages) on the folder dir.
  ScratchMount(const std::string& dir, size_t bytes);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  /// Why it is not mounted, for the skip message.
  const std::string& why_not() const { return why_not_; }
  /// Makes the mounted file system read-only: 0, or -1.
  int make_read_only();

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_not_;
};
