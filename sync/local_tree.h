// The local folder a push sends: its files and directories, read whole, and
// every entry that cannot be sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// One entry below LOCAL_DIR.
struct LocalNode {
  std::string name;  // as the host folder holds it
  bool dir = false;
  std::vector<uint8_t> data;         // a file's bytes
  std::vector<LocalNode> children;   // a directory's entries, sorted by name
};

/// What the scan found.
struct LocalScan {
  LocalNode root;                     // LOCAL_DIR itself
  std::vector<std::string> problems;  // one line each, without the program's name
  size_t entries = 0;                 // every entry below the root, sendable or not
};

/// Scans the folder at path (a symbolic link to a folder is followed; links
/// below it are not) recursively; shown is how its lines name path. Every
/// symbolic link, device, FIFO or socket, every entry that cannot be read
/// and every file over FILE_MAX bytes is a problem. Once the tree holds more
/// entries than a volume has slots, files are no longer read, only opened.
void local_scan(const char* path, const std::string& shown, LocalScan* out);
/// LOCAL_DIR as the lines name it: without its trailing slashes (but "/"),
/// escaped.
std::string local_shown_root(const char* path);
