/*
 * Consumes leading options in pairs with their values until a word without "--" is taken as the
 * command; later words are left unscanned.
 */
#include "cli/options.h"

#include <cstring>

ScanResult cli_scan_options(int argc, char* const* argv, RunOptions* out) {
  if (argc < 2) return SCAN_USAGE;
  int i = 1;
  while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
    const char* opt = argv[i];
    if (std::strcmp(opt, "--help") == 0) return SCAN_HELP;
    const bool device = std::strcmp(opt, "--device") == 0;
    if (!device && std::strcmp(opt, "--image") != 0) return SCAN_USAGE;
    if (i + 1 >= argc) return SCAN_USAGE;
    if (device) {
      out->device = argv[i + 1];
      // An image takes precedence over a device, so clearing it lets the last option given win.
      out->image = nullptr;
    } else {
      out->image = argv[i + 1];
    }
    i += 2;
  }
  if (i >= argc) return SCAN_USAGE;
  out->command = i;
  return SCAN_RUN;
}
