/*
 * Mounts the volume, runs the one operation that the command word selects and reports its result
 * under that same word.
 */
#include <cstdio>
#include <cstring>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"
#include "volume/modify.h"

int cmd_modify(Backend* b, const char* word, const char* path) {
  Volume vol;
  if (mount_or_report(&vol, b) != VOL_OK) return 1;
  int rc = 0;
  if (std::strcmp(word, "rm") == 0) {
    rc = vol_remove(&vol, path);
  } else if (std::strcmp(word, "mkdir") == 0) {
    rc = vol_mkdir(&vol, path);
  } else {
    // Any word other than rm and mkdir ends up here, so callers must pass only the three.
    rc = vol_rmdir(&vol, path);
  }
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: %s: %s\n", word, vol_strerror(rc));
    return 1;
  }
  std::printf("%s: %s: OK\n", word, path);
  return 0;
}
