// The mount program's command line.
#pragma once

#include <string>

struct MountOptions {
  const char* device;      // the bridge's device node; null with an image
  const char* image;       // the image file, or null
  const char* mountpoint;
  std::string fuse_options;  // every -o list joined with commas
  bool read_only;          // the last of "ro" and "rw" in them was "ro"
  bool foreground;         // -f, or -d
  bool debug;              // -d
  bool notify = true;      // desktop notifications of a loss; "-o nonotify" turns them off
};

enum MountScan { MOUNT_RUN, MOUNT_HELP, MOUNT_VERSION, MOUNT_USAGE };

/// Scans the arguments into *opts (device set to the default beforehand).
/// MOUNT_USAGE after printing its one-line reason to standard error.
MountScan mount_scan_options(int argc, char** argv, MountOptions* opts);
/// The help text, for --help.
void mount_print_help();
