#include "cli/std_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int cli_finish_stdout(int status) {
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!failed) return status;
  // A failure at an earlier automatic flush has left no errno behind.
  const int err = errno != 0 ? errno : EIO;
  std::fprintf(stderr, "quivet: write error: %s\n", std::strerror(err));
  return status != 0 ? status : 1;
}
