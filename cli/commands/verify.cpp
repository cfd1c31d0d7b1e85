#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"
#include "volume/read.h"

int cmd_verify(Backend* b) {
  Volume vol;
  int rc = mount_or_report(&vol, b);
  if (rc == VOL_OK) rc = vol_verify(&vol, 1);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: verify: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("FTV2 verify: OK\n");
  return 0;
}
