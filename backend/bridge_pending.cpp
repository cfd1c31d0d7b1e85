// Placeholder until the bridge backend lands: every open fails honestly.
#include <cstdio>

#include "backend/bridge.h"

int bridge_open(Backend* b, const char* path, int /*create*/) {
  if (b == nullptr || path == nullptr) return -1;
  std::fprintf(stderr, "quivet: cannot open %s: bridge support is not built yet\n", path);
  return -1;
}
