/*
 * Turns a command line into one push or pull and an exit status. The options are scanned, the
 * image or bridge is opened, the chosen direction runs on that backend, and the backend is closed
 * before the last check of standard output, which can still turn a 0 into 1.
 */
#include "sync/run.h"

#include <cstdio>

#include "backend/bridge.h"
#include "backend/diag.h"
#include "backend/image.h"
#include "backend/std_streams.h"
#include "sync/options.h"
#include "sync/say.h"
#include "sync/sync.h"

namespace {

int run(int argc, char** argv) {
  SyncOptions o;
  o.device = bridge_default_device();
  switch (sync_scan_options(argc, argv, &o)) {
    case SYNC_HELP:
      sync_print_usage(stdout);
      return 0;
    case SYNC_VERSION:
      sync_print_version();
      return 0;
    case SYNC_USAGE:
      sync_print_usage(stderr);
      return 2;
    case SYNC_RUN:
      break;
  }
  // The medium is held, and locked, for the whole run.
  Backend b{};
  // A pull or a dry run opens an image through image_open_reading.
  const bool writes = o.word == SYNC_PUSH && !o.dry_run;
  int opened = 0;
  if (o.image == nullptr) {
    opened = bridge_open(&b, o.device, 0);
  } else {
    opened = writes ? image_open(&b, o.image, 0) : image_open_reading(&b, o.image);
  }
  if (opened != 0) return 1;
  const int status = o.word == SYNC_PUSH ? sync_push(&b, o) : sync_pull(&b, o);
  backend_close(&b);
  return status;
}

}  // namespace

int sync_run(int argc, char** argv) {
  if (backend_open_std_streams() != 0) return 1;
  // The openers' and the bridge's lines name this program.
  backend_set_program("quivet-sync");
  return sync_finish_stdout(run(argc, argv));
}
