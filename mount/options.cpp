/*
 * Reads the command line in one pass from left to right and answers whether to mount, to print
 * something or to stop. The scan ends at the first help, version or faulty argument, and fields
 * set up to then stay set. Only fields that an argument names are written, so defaults must be in
 * place before. Paths are kept as pointers into argv, which must outlive the options, while the -o
 * lists are copied into fuse_options.
 */
#include "mount/options.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr const char* HELP =
    "quivet-mount " QUIVET_VERSION ": an LX47 KVD cartridge or image as a folder\n"
    "Usage: quivet-mount [--device DEVICE | --image FILE] [-o OPTIONS] [-f] [-d] MOUNTPOINT\n"
    "Default device: /dev/lx47-kvd if present, otherwise /dev/ttyACM0\n"
    "\n"
    "Options:\n"
    "  --device DEVICE   the bridge's serial device node\n"
    "  --image FILE      an image file instead of a bridge\n"
    "  -o OPTIONS        mount options, separated by commas: ro, nonotify (no\n"
    "                    desktop notification of a loss), and FUSE's own\n"
    "                    (allow_other, default_permissions, ...)\n"
    "  -f                stay in the foreground and log to standard error\n"
    "  -d                print FUSE's debug lines (implies -f)\n"
    "  --help, -h        print this text and exit\n"
    "  --version         print the version and exit\n"
    "\n"
    "Every file closed is one copy-on-write commit to the medium.\n"
    "Unmount with: fusermount3 -u MOUNTPOINT\n";

// Returns MOUNT_USAGE so that a caller can report and leave in one statement; arg is null when no
// single argument is to blame.
MountScan usage_error(const char* reason, const char* arg) {
  if (arg != nullptr) {
    std::fprintf(stderr, "quivet-mount: %s: %s (see quivet-mount --help)\n", reason, arg);
  } else {
    std::fprintf(stderr, "quivet-mount: %s (see quivet-mount --help)\n", reason);
  }
  return MOUNT_USAGE;
}

// Adds one -o list, and follows "ro" and "rw" in it. "nonotify" is ours
// alone: FUSE does not get it.
bool add_fuse_options(MountOptions* opts, std::string_view list) {
  // For example, "ro,nonotify,allow_other" sets read_only, clears notify and leaves
  // "ro,allow_other" for FUSE.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view one = list.substr(0, comma);
    if (one == "ro") opts->read_only = true;
    if (one == "rw") opts->read_only = false;
    if (one == "nonotify") {
      opts->notify = false;
    } else {
      try {
        if (!opts->fuse_options.empty()) opts->fuse_options += ',';
        opts->fuse_options += one;
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    // Without a comma the rest is removed whole: npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    list.remove_prefix(comma == list.npos ? list.size() : comma + 1);
  }
  return true;
}

}  // namespace

void mount_print_help() { std::fputs(HELP, stdout); }

MountScan mount_scan_options(int argc, char** argv, MountOptions* opts) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const bool takes_value = std::strcmp(a, "--device") == 0 || std::strcmp(a, "--image") == 0 ||
                             std::strcmp(a, "-o") == 0;
    // Must come before the branches below, which read argv[++i] unchecked. "-oro" carries its
    // value within itself and may stand last.
    if (takes_value && i + 1 == argc) return usage_error("option needs a value", a);
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return MOUNT_HELP;
    if (std::strcmp(a, "--version") == 0) return MOUNT_VERSION;
    if (std::strcmp(a, "--device") == 0) {
      opts->device = argv[++i];
      // The last of --device and --image wins. The image has to be cleared here because the medium
      // is chosen by whether image is null; --image can leave device alone.
      opts->image = nullptr;
    } else if (std::strcmp(a, "--image") == 0) {
      opts->image = argv[++i];
    } else if (std::strncmp(a, "-o", 2) == 0) {  // -o LIST or -oLIST
      const char* list = a[2] != '\0' ? a + 2 : argv[++i];
      if (!add_fuse_options(opts, list)) return usage_error("out of memory", nullptr);
    } else if (std::strcmp(a, "-f") == 0) {
      opts->foreground = true;
    } else if (std::strcmp(a, "-d") == 0) {
      opts->debug = true;
      opts->foreground = true;
    } else if (a[0] == '-') {
      // A mount point whose name starts with a dash ends up here too, and has to be written as
      // "./-name".
      return usage_error("unknown option", a);
    } else if (opts->mountpoint != nullptr) {
      return usage_error("more than one mount point", a);
    } else {
      opts->mountpoint = a;
    }
  }
  // Checked only after the loop, so --help and --version work without a mount point.
  if (opts->mountpoint == nullptr) return usage_error("no mount point given", nullptr);
  return MOUNT_RUN;
}
