#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"
#include "volume/name_print.h"
#include "volume/read.h"

namespace {

// The line of one file on standard error.
void verify_print(void* /*ctx*/, const VerifiedFile& file) {
  const PrintableName shown = vol_printable_name(file.name);
  if (file.result != VOL_OK) {
    std::fprintf(stderr, "checksum FAIL: %s\n", shown.text);
  } else {
    std::fprintf(stderr, "checksum OK:   %s (%u bytes)\n", shown.text,
                 static_cast<unsigned>(file.size));
  }
}

}  // namespace

int cmd_verify(Backend* b) {
  Volume vol;
  int rc = mount_or_report(&vol, b);
  if (rc == VOL_OK) rc = vol_verify(&vol, verify_print, nullptr);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: verify: %s\n", vol_strerror(rc));
    return 1;
  }
  std::printf("FTV2 verify: OK\n");
  return 0;
}
