#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/size.h"
#include "term/progress.h"
#include "volume/format.h"
#include "volume/layout.h"

int cmd_format(Backend* b, const char* size_text) {
  uint32_t kib = 0;
  if (parse_size_kib(size_text, &kib) != 0) {
    std::fprintf(stderr, "quivet: format size must be 8, 10, 16, 32 or 64 KiB\n");
    return 1;
  }
  // A cartridge smaller than the size asked for would lose its first part
  // and then fail: nothing is written unless the last address exists.
  if (backend_reaches(b, kib * 1024) != 0) {
    std::fprintf(stderr, "quivet: format: the cartridge does not reach 0x%x; nothing written\n",
                 static_cast<unsigned>(kib * 1024 - 1));
    return 1;
  }
  const ProgressScope progress(b, "format");
  progress_total(vol_format_traffic(kib));
  const int rc = vol_format(b, kib);
  progress_end();
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: format: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("formatted FTV2: %u KiB\n", static_cast<unsigned>(kib));
  return 0;
}
