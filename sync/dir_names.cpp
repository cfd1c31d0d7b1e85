/*
 * Lists a folder through a private copy of the caller's descriptor.
 */
#include "sync/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

int sync_dir_names(int fd, std::vector<std::string>* out) {
  // closedir closes the descriptor it was given, so it gets a copy.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    const int err = errno;
    close(copy);
    return err;
  }
  // The copy shares its read position with fd.
  rewinddir(d);
  int err = 0;
  for (;;) {
    // readdir returns null at the end and on failure; only errno tells them apart.
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      out->emplace_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(out->begin(), out->end());
  return err;
}
