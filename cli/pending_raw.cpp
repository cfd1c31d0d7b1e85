// Placeholder until the raw commands land: they fail honestly.
#include <cstdio>

#include "cli/raw.h"

int cmd_raw_read(Backend*, const char*, const char*) {
  std::fprintf(stderr, "quivet: raw-read: not available in this build\n");
  return 1;
}

int cmd_raw_write(Backend*, const char*) {
  std::fprintf(stderr, "quivet: raw-write: not available in this build\n");
  return 1;
}
