#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/commands/ftv2.h"
#include "cli/commands/local_file.h"
#include "cli/commands/mount_report.h"
#include "term/progress.h"
#include "volume/path.h"
#include "volume/read.h"

int cmd_get(Backend* b, const char* remote, const char* local) {
  const ProgressScope progress(b, "get");
  Volume vol;
  if (mount_or_report(&vol, b) != VOL_OK) return 1;
  std::vector<uint8_t> buf;
  int slot = -1;
  int rc = path_find_entry(&vol, remote, &slot);
  if (rc == VOL_OK) {
    progress_total(VOL_HEAD_BYTES + vol.active.entries[slot].size);
    rc = vol_read_entry(&vol, slot, &buf);
  }
  progress_end();
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: get: %s: %s\n", remote, vol_strerror(rc));
    return 1;
  }
  if (local == nullptr) {
    const char* slash = std::strrchr(remote, '/');
    local = slash != nullptr ? slash + 1 : remote;
  }
  // An empty LOCAL, or a remote path that ends in "/" without one, leaves no
  // name to write the file under: the command fails without a word and
  // creates nothing, so a caller's standard error stays quiet.
  if (local[0] == '\0' || local_file_not_image(b, local) != 0 ||
      write_local_file(local, buf.data(), buf.size()) != 0) {
    return 1;
  }
  std::printf("read %zu bytes: %s -> %s\n", buf.size(), remote, local);
  return 0;
}
