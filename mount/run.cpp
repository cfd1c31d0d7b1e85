#include "mount/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "backend/bridge.h"
#include "backend/diag.h"
#include "backend/image.h"
#include "backend/std_streams.h"
#include "mount/fs.h"
#include "mount/log.h"
#include "mount/medium.h"
#include "mount/ops.h"
#include "mount/options.h"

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

// The image path made absolute, for the daemon that leaves its working
// folder (malloc, or null when memory runs out). The leaf is kept as
// given, not resolved, so that a file renamed over a link is seen too.
char* absolute_path(const char* path) {
  if (path[0] == '/') return strdup(path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return nullptr;
  const size_t len = std::strlen(cwd) + 1 + std::strlen(path) + 1;
  auto* out = static_cast<char*>(std::malloc(len));
  if (out != nullptr) std::snprintf(out, len, "%s/%s", cwd, path);
  std::free(cwd);
  return out;
}

// Whether the image at path is too short to hold needed bytes, said on
// standard error: every read past its end would fail as an I/O error.
bool image_too_short(const char* path, uint64_t needed) {
  struct stat st {};
  if (stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) >= needed) return false;
  std::fprintf(stderr, "quivet-mount: %s is too short to be a cartridge image (%lld bytes)\n", path,
               static_cast<long long>(st.st_size));
  return true;
}

// Opens the medium the options name and mounts its volume into fs: 0, or 1
// after the opener's or the mount's message.
int open_volume(const MountOptions& opts, MountFs* fs) {
  // A read-only folder also serves an image this user may not write.
  int opened = 0;
  if (opts.image == nullptr) {
    fs->device = opts.device;
    opened = bridge_open(&fs->backend, opts.device, 0);
  } else {
    fs->image = absolute_path(opts.image);
    if (fs->image == nullptr) {
      std::fprintf(stderr, "quivet-mount: %s: %s\n", opts.image, std::strerror(errno));
      return 1;
    }
    opened = opts.read_only ? image_open_reading(&fs->backend, opts.image)
                            : image_open(&fs->backend, opts.image, 0);
  }
  if (opened != 0) return 1;
  // The bridge's protocol messages go where the program's own go.
  fs->backend.diag = mount_log;
  // The superblock and both metadata copies first, then the whole volume.
  if (opts.image != nullptr && image_too_short(opts.image, VOL_HEAD_BYTES)) {
    backend_close(&fs->backend);
    return 1;
  }
  const int rc = vol_mount_head(&fs->vol, &fs->backend, &fs->head);
  if (rc == VOL_OK && opts.image != nullptr &&
      image_too_short(opts.image, uint64_t{fs->vol.total_blocks} * BLOCK_SIZE)) {
    backend_close(&fs->backend);
    return 1;
  }
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet-mount: %s\n", vol_strerror(rc));
    backend_close(&fs->backend);
    return 1;
  }
  fs->mounted = true;
  mount_medium_exchanged(fs, true);
  fs->uid = getuid();
  fs->gid = getgid();
  clock_gettime(CLOCK_REALTIME, &fs->started);
  return 0;
}

// Serves the mounted folder until it is unmounted or a signal ends it;
// then commits what is still open. The exit status.
int serve(fuse* f, MountFs* fs, bool foreground) {
  fuse_session* se = fuse_get_session(f);
  if (fuse_set_signal_handlers(se) != 0) return 1;
  if (!foreground) mount_log_to_syslog();
  int status = fuse_daemonize(foreground ? 1 : 0) == 0 ? 0 : 1;
  // One thread: every operation on the volume runs alone.
  if (status == 0 && fuse_loop(f) < 0) status = 1;
  if (mount_commit_all(fs) != 0) status = 1;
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
  fs->read_only = opts.read_only;
  // FUSE checks its options here, before anything is opened.
  fuse* f = fuse_new(&args, mount_operations(), sizeof(fuse_operations), fs);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    delete fs;
    return 2;
  }
  // The daemon leaves its working folder; the mount point must not depend on it.
  char* mountpoint = realpath(opts.mountpoint, nullptr);
  int status = open_volume(opts, fs);
  if (status == 0) {
    if (fuse_mount(f, mountpoint != nullptr ? mountpoint : opts.mountpoint) != 0) {
      status = 1;
    } else {
      status = serve(f, fs, opts.foreground);
      fuse_unmount(f);
    }
  }
  fuse_destroy(f);
  std::free(mountpoint);
  for (OpenFile* file : fs->files.list) delete file;
  backend_close(&fs->backend);
  std::free(fs->image);
  delete fs;
  return status;
}
