/*
 * Mounts a volume, calling progress_clear before the error line when the mount fails.
 */
#include "cli/commands/mount_report.h"

#include <cstdio>

#include "term/progress.h"

int mount_or_report(Volume* vol, Backend* b) {
  const int rc = vol_mount(vol, b);
  if (rc != VOL_OK) {
    progress_clear();
    std::fprintf(stderr, "quivet: %s\n", vol_strerror(rc));
  }
  return rc;
}
