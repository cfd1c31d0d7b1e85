// Placeholder until the file commands land: they fail honestly.
#include <cstdio>

#include "volume/modify.h"
#include "volume/read.h"
#include "volume/write.h"

namespace {
// The message goes to stderr, so standard output stays empty, and each command passes on the 1
// returned here.
int not_built(const char* word) {
  std::fprintf(stderr, "quivet: %s: not available in this build\n", word);
  return 1;
}
}  // namespace

int cmd_ls(Backend*, const char*) { return not_built("ls"); }
int cmd_get(Backend*, const char*, const char*) { return not_built("get"); }
int cmd_verify(Backend*) { return not_built("verify"); }
int cmd_put(Backend*, const char*, const char*) { return not_built("put"); }
// The caller's word goes straight to %s, so it must be a terminated string.
int cmd_modify(Backend*, const char* word, const char*) { return not_built(word); }
