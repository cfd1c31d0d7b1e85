#include "cli/commands/mount_report.h"

#include <cstdio>

int mount_or_report(Volume* vol, Backend* b) {
  const int rc = vol_mount(vol, b);
  if (rc != VOL_OK) std::fprintf(stderr, "quivet: %s\n", vol_strerror(rc));
  return rc;
}
