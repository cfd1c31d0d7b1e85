// Placeholder until the local-file routines land: they fail honestly.
#include <cstdio>

#include "cli/local_file.h"

int read_local_file(const char* path, uint8_t**, size_t*) {
  std::fprintf(stderr, "quivet: cannot open %s: not available in this build\n", path);
  return -1;
}

int write_local_file(const char* path, const uint8_t*, size_t) {
  std::fprintf(stderr, "quivet: cannot create %s: not available in this build\n", path);
  return -1;
}
