/*
 * Turns argv into a SyncOptions in one pass: a loop takes the options up to the first word that is
 * not one, then the operands are assigned by their count and by the direction of the run. Nothing
 * is copied, so the result is valid only as long as argv. The fields may be partly filled when the
 * answer is not SYNC_RUN.
 */
#include "sync/options.h"

#include <cstring>

namespace {

constexpr const char* USAGE =
    "quivet-sync " QUIVET_VERSION ": a folder mirrored onto an LX47 KVD cartridge, or back\n"
    "Usage: quivet-sync [--device DEVICE | --image FILE] [OPTION]... push LOCAL_DIR [CART_DIR]\n"
    "       quivet-sync [--device DEVICE | --image FILE] [OPTION]... pull [CART_DIR] LOCAL_DIR\n"
    "Default device: /dev/lx47-kvd if present, otherwise /dev/ttyACM0\n"
    "\n"
    "  push   make CART_DIR (default /) hold LOCAL_DIR's files and directories\n"
    "  pull   make LOCAL_DIR hold the tree under CART_DIR (default /)\n"
    "\n"
    "Options:\n"
    "  --device DEVICE   the bridge's serial device node\n"
    "  --image FILE      an image file instead of a bridge\n"
    "  -n, --dry-run     print the plan and change nothing\n"
    "  --delete          remove entries that the source lacks\n"
    "  -v, --verbose     print each entry as it is done\n"
    "  -q, --quiet       print nothing but errors\n"
    "  --help            print this text and exit\n"
    "  --version         print the version and exit\n"
    "  --                end the options\n"
    "\n"
    "The whole change lands in one step: an interruption leaves the old tree\n"
    "or the new one.\n";

bool is(const char* arg, const char* name) { return std::strcmp(arg, name) == 0; }

}  // namespace

void sync_print_usage(FILE* stream) { std::fputs(USAGE, stream); }

void sync_print_version() { std::fputs("quivet-sync " QUIVET_VERSION "\n", stdout); }

SyncScan sync_scan_options(int argc, char* const* argv, SyncOptions* out) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* a = argv[i];
    // An empty argument also stops here and is then refused as an unknown word. A lone "-" goes on
    // and is refused as an unknown option.
    if (a[0] != '-') break;
    if (is(a, "--")) {
      ++i;
      break;
    }
    // Returns at once, so whatever follows is not checked, while a bad option before it has
    // already given SYNC_USAGE.
    if (is(a, "--help")) return SYNC_HELP;
    if (is(a, "--version")) return SYNC_VERSION;
    if (is(a, "--device") || is(a, "--image")) {
      if (i + 1 >= argc) return SYNC_USAGE;
      if (is(a, "--device")) {
        out->device = argv[++i];
        // An image takes precedence over a device, so it must be dropped for the later option to
        // win. The other branch can leave device alone for the same reason.
        out->image = nullptr;
      } else {
        out->image = argv[++i];
      }
    } else if (is(a, "-n") || is(a, "--dry-run")) {
      out->dry_run = true;
    } else if (is(a, "--delete")) {
      out->del = true;
    } else if (is(a, "-v") || is(a, "--verbose")) {
      // Shares one field with --quiet, so the last of the two counts.
      out->verbosity = SYNC_VERBOSE;
    } else if (is(a, "-q") || is(a, "--quiet")) {
      out->verbosity = SYNC_QUIET;
    } else {
      return SYNC_USAGE;
    }
  }
  if (i >= argc) return SYNC_USAGE;
  const char* word = argv[i];
  // Options are not looked for after the word: "push -n" has n = 1 and takes "-n" as LOCAL_DIR.
  const int n = argc - i - 1;
  if (n < 1 || n > 2) return SYNC_USAGE;
  char* const* ops = argv + i + 1;
  if (is(word, "push")) {
    out->word = SYNC_PUSH;
    out->local = ops[0];
    out->cart = n == 2 ? ops[1] : nullptr;
  } else if (is(word, "pull")) {
    out->word = SYNC_PULL;
    out->cart = n == 2 ? ops[0] : nullptr;
    // LOCAL_DIR comes last in a pull: ops[0] when it stands alone, ops[1] after a CART_DIR.
    out->local = ops[n - 1];
  } else {
    return SYNC_USAGE;
  }
  // No folder has the empty name.
  return out->local[0] == '\0' ? SYNC_USAGE : SYNC_RUN;
}
