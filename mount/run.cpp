#include "mount/run.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "backend/bridge.h"
#include "backend/diag.h"
#include "backend/std_streams.h"
#include "mount/exit_line.h"
#include "mount/fs.h"
#include "mount/fuse_ops.h"
#include "mount/log.h"
#include "mount/notify.h"
#include "mount/ops.h"
#include "mount/options.h"
#include "mount/service.h"
#include "mount/start.h"

namespace {

// The arguments FUSE itself reads: debug, and the mount options after ours.
struct FuseArgv {
  std::string options;
  char* argv[5];
  int argc;
};

bool fuse_argv(const MountOptions& opts, char* program, FuseArgv* out) {
  try {
    out->options = "subtype=quivet,fsname=quivet";
    if (!opts.fuse_options.empty()) out->options += "," + opts.fuse_options;
  } catch (const std::bad_alloc&) {
    return false;
  }
  static char debug[] = "-d";
  static char dash_o[] = "-o";
  out->argc = 0;
  out->argv[out->argc++] = program;
  if (opts.debug) out->argv[out->argc++] = debug;
  out->argv[out->argc++] = dash_o;
  out->argv[out->argc++] = out->options.data();
  out->argv[out->argc] = nullptr;
  return true;
}

// Serves the mounted folder until it is unmounted or a signal ends it;
// then commits what is still open. The exit status.
int serve(fuse* f, MountFs* fs, const MountOptions& opts) {
  fuse_session* se = fuse_get_session(f);
  if (fuse_set_signal_handlers(se) != 0) return 1;
  // In the foreground a signal says at once what is left to commit; in
  // the background nobody reads standard error.
  if (opts.foreground && mount_exit_line_install(fs) != 0) {
    mount_exit_line_remove();
    fuse_remove_signal_handlers(se);
    return 1;
  }
  if (!opts.foreground) mount_log_to_syslog();
  int status = fuse_daemonize(opts.foreground ? 1 : 0) == 0 ? 0 : 1;
  // The notifier's thread belongs to the process that serves: after the fork.
  if (status == 0) mount_notify_start(opts.notify);
  // The folder is mounted: a manager that waits for that word may go on.
  if (status == 0) mount_service_ready(fs);
  // One thread: every operation on the volume runs alone.
  if (status == 0 && fuse_loop(f) < 0) status = 1;
  mount_service_stopping(fs);
  if (mount_unmount(fs) != 0) status = 1;
  mount_exit_line_remove();
  fuse_remove_signal_handlers(se);
  return status;
}

}  // namespace

int mount_run(int argc, char** argv) {
  // The daemon points descriptors 0 to 2 at /dev/null: the medium must not
  // be one of them.
  if (backend_open_std_streams() != 0) return 1;
  backend_set_program("quivet-mount");
  MountOptions opts{};
  opts.device = bridge_default_device();
  switch (mount_scan_options(argc, argv, &opts)) {
    case MOUNT_HELP:
      mount_print_help();
      return 0;
    case MOUNT_VERSION:
      std::printf("quivet-mount %s (FUSE %s)\n", QUIVET_VERSION, fuse_pkgversion());
      return 0;
    case MOUNT_USAGE:
      return 2;
    case MOUNT_RUN:
      break;
  }

  FuseArgv fa;
  if (!fuse_argv(opts, argv[0], &fa)) return 1;
  fuse_args args = FUSE_ARGS_INIT(fa.argc, fa.argv);
  auto* fs = new (std::nothrow) MountFs{};
  if (fs == nullptr) return 1;
  // FUSE checks its options here, before anything is opened.
  fuse* f = fuse_new(&args, mount_fuse_operations(), sizeof(fuse_operations), fs);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    delete fs;
    return 2;
  }
  // The daemon leaves its working folder; the mount point must not depend on it.
  char* mountpoint = realpath(opts.mountpoint, nullptr);
  int status = mount_start(opts, fs);
  if (status == 0) {
    if (fuse_mount(f, mountpoint != nullptr ? mountpoint : opts.mountpoint) != 0) {
      status = 1;
    } else {
      fs->folder = mountpoint != nullptr ? mountpoint : opts.mountpoint;
      status = serve(f, fs, opts);
      fuse_unmount(f);
      // What the last commits had to tell goes out, within a bound.
      mount_notify_stop();
    }
  }
  fuse_destroy(f);
  std::free(mountpoint);
  mount_fs_finish(fs);
  delete fs;
  return status;
}
