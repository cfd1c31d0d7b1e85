// Placeholder until format lands: the command fails honestly.
#include <cstdio>

#include "volume/format.h"

int cmd_format(Backend*, const char*) {
  std::fprintf(stderr, "quivet: format: not available in this build\n");
  return 1;
}
