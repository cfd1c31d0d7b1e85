/*
 * Mounts the volume, then has its files' checksums checked, with a result line for each reported
 * file on standard error and the overall success on standard output. A failed mount skips the walk
 * and shares its error path, so either failure gives exit status 1.
 */
#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"
#include "term/progress.h"
#include "volume/name_print.h"
#include "volume/read.h"

namespace {

// The line of one file on standard error.
void verify_print(void* /*ctx*/, const VerifiedFile& file) {
  progress_clear();
  const PrintableName shown = vol_printable_name(file.name);
  if (file.result != VOL_OK) {
    std::fprintf(stderr, "checksum FAIL: %s\n", shown.text);
  } else {
    std::fprintf(stderr, "checksum OK:   %s (%u bytes)\n", shown.text,
                 static_cast<unsigned>(file.size));
  }
}

// Bytes the walk reads: every file of the active copy, whole.
uint64_t verify_traffic(const Volume& vol) {
  uint64_t bytes = 0;
  for (const DirEntry& e : vol.active.entries) {
    if (e.type == ENTRY_FILE) bytes += e.size;
  }
  return bytes;
}

}  // namespace

int cmd_verify(Backend* b) {
  const ProgressScope progress(b, "verify");
  Volume vol;
  int rc = mount_or_report(&vol, b);
  if (rc == VOL_OK) {
    // File sizes are known only once the mount succeeds, so the total is set here: files of 300
    // and 500 bytes give VOL_HEAD_BYTES + 800.
    progress_total(VOL_HEAD_BYTES + verify_traffic(vol));
    rc = vol_verify(&vol, verify_print, nullptr);
  }
  progress_end();
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: verify: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("FTV2 verify: OK\n");
  return 0;
}
