// Where a pull puts its tree: LOCAL_DIR resolved, and the reasons a folder
// may not be replaced.
#pragma once

#include <sys/types.h>

#include <string>

struct PullTarget {
  std::string path;    // resolved: no link, no "." or "..", no trailing slash
  std::string parent;  // the folder that holds it
  std::string name;    // its name there
  bool exists = false;
  mode_t mode = 0;     // of the existing folder: what the new one takes
};

/// Resolves LOCAL_DIR with realpath; one that does not exist yet is its
/// resolved parent and its name. The root, a mount point, anything but a
/// folder, and a folder that holds the image file image (null: none) are
/// refused. 0, or 1 after its message.
int pull_target(const char* local, const char* image, PullTarget* out);
