#include "mount/start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/bridge.h"
#include "backend/image.h"
#include "mount/log.h"
#include "mount/medium.h"

namespace {

// Whether the image at path is too short to hold needed bytes, said on
// standard error: every read past its end would fail as an I/O error.
bool image_too_short(const char* path, uint64_t needed) {
  struct stat st {};
  if (stat(path, &st) != 0 || static_cast<uint64_t>(st.st_size) >= needed) return false;
  std::fprintf(stderr, "quivet-mount: %s is too short to be a cartridge image (%lld bytes)\n", path,
               static_cast<long long>(st.st_size));
  return true;
}

// The image path made absolute for the daemon that leaves its working
// folder, its links kept as given, so that a file renamed over a link is
// seen too (malloc, or null when memory runs out).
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

}  // namespace

int mount_fs_start(MountFs* fs) {
  fs->exchanges.medium = &fs->opened;
  fs->watched = mount_exchanges_backend(&fs->exchanges, fs->medium.kind == MEDIUM_BRIDGE);
  // The bridge's protocol messages go where the program's own go, naming
  // the medium as they do.
  mount_log_name_medium(mount_medium_name(fs));
  fs->opened.diag = mount_log_medium;
  const int rc = vol_held_mount(&fs->held, &fs->watched);
  if (rc != VOL_OK) return rc;
  mount_inodes_reset(&fs->inodes, fs->held.vol.active);
  mount_medium_head_read(fs, true);
  fs->mounted = true;
  fs->uid = getuid();
  fs->gid = getgid();
  clock_gettime(CLOCK_REALTIME, &fs->started);
  return VOL_OK;
}

int mount_start(const MountOptions& opts, MountFs* fs) {
  fs->read_only = opts.read_only;
  int opened = 0;
  if (opts.image == nullptr) {
    fs->medium.kind = MEDIUM_BRIDGE;
    fs->medium.device = opts.device;
    opened = bridge_open(&fs->opened, opts.device, 0);
  } else {
    fs->medium.kind = MEDIUM_IMAGE;
    fs->medium.image = absolute_path(opts.image);
    if (fs->medium.image == nullptr) {
      std::fprintf(stderr, "quivet-mount: %s: %s\n", opts.image, std::strerror(errno));
      return 1;
    }
    // A read-only folder also serves an image this user may not write.
    const char* path = fs->medium.image;
    opened = opts.read_only ? image_open_reading(&fs->opened, path)
                            : image_open(&fs->opened, path, 0);
    // The superblock and both metadata copies first, then the whole volume.
    if (opened == 0 && image_too_short(path, VOL_HEAD_BYTES)) {
      backend_close(&fs->opened);
      return 1;
    }
  }
  if (opened != 0) return 1;
  const int rc = mount_fs_start(fs);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet-mount: %s: %s\n", mount_medium_name(fs), vol_strerror(rc));
    backend_close(&fs->opened);
    return 1;
  }
  if (fs->medium.kind == MEDIUM_IMAGE &&
      image_too_short(fs->medium.image, uint64_t{fs->held.vol.total_blocks} * BLOCK_SIZE)) {
    backend_close(&fs->opened);
    return 1;
  }
  return 0;
}

void mount_fs_finish(MountFs* fs) {
  for (OpenFile* f : fs->files.list) delete f;
  fs->files.list.clear();
  backend_close(&fs->opened);
  mount_log_name_medium(nullptr);
  std::free(fs->medium.image);
  fs->medium.image = nullptr;
}
