/*
 * Copies a local file into the volume. The file is read whole before the mount, so an unreadable
 * one ends the command before the volume is accessed.
 */
#include <cstdio>
#include <vector>

#include "cli/commands/ftv2.h"
#include "cli/commands/local_file.h"
#include "cli/commands/mount_report.h"
#include "term/progress.h"
#include "volume/write.h"

int cmd_put(Backend* b, const char* local, const char* remote) {
  std::vector<uint8_t> buf;
  if (read_local_file(local, &buf) != 0) return 1;
  const size_t size = buf.size();
  const ProgressScope progress(b, "put");
  // The size is already known here, so the total can be set before mounting.
  progress_total(VOL_HEAD_BYTES + vol_put_traffic(size));
  Volume vol;
  int rc = mount_or_report(&vol, b);
  if (rc == VOL_OK) rc = vol_put(&vol, remote, buf.data(), size);
  progress_end();
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: put: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("wrote %zu bytes: %s -> %s\n", size, local, remote);
  return 0;
}
