// The option scan of the command line.
#pragma once

/// Where the scan leaves a run.
enum ScanResult { SCAN_RUN = 0, SCAN_HELP = 1, SCAN_USAGE = 2 };

/// What the options chose. The texts point into argv.
struct RunOptions {
  const char* device;  // bridge node; used when image is null
  const char* image;   // image file, or null
  int command;         // index in argv of the command word (SCAN_RUN only)
};

/// Scans argv[1..] for --device, --image and --help up to the command word.
/// out->device must hold the default device on entry. Touches no file.
ScanResult cli_scan_options(int argc, char* const* argv, RunOptions* out);
