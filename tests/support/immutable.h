// A file made immutable for the length of a test (chattr +i): no one, root
// included, may open it for writing, rename, remove or change it. The flag
// is cleared again on every path out of the test.
#pragma once

#include <string>

class ImmutableFile {
 public:
  /// Sets the immutable flag on the file at path; set() tells whether it took.
  explicit ImmutableFile(std::string path);
  /// Clears the flag again, so that the test's folder can be removed.
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;

  bool set() const { return set_; }
  /// Why the flag could not be set, for the skip message.
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  bool set_ = false;
  std::string why_not_;
};
