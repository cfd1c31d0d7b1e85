#include "mount/medium.h"

#include <cerrno>
#include <ctime>

#include "backend/bridge.h"
#include "mount/log.h"

namespace {

// Past this long without an exchange the cartridge may have been swapped
// by hand, and a listing or an open reads the head again first.
constexpr long RECENT_NS = 1000000000L;

bool exchanged_lately(const MountFs* fs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ns = (now.tv_sec - fs->exchanged.tv_sec) * 1000000000LL +
                       (now.tv_nsec - fs->exchanged.tv_nsec);
  return ns <= RECENT_NS;
}

int medium_lost(MountFs* fs, const char* why) {
  fs->mounted = false;
  if (!fs->lost_logged) {
    mount_logf("quivet-mount: the medium cannot be used: %s; every operation fails until it can\n",
               why);
    fs->lost_logged = true;
  }
  return -EIO;
}

// The files open now were read from the cartridge that has left: none of
// them may reach the new one.
void forget_open_files(MountFs* fs) {
  for (OpenFile* f : fs->files.list) {
    f->foreign = true;
    f->detached = true;
  }
}

// Reads the medium afresh as a mount does, opening the bridge's device
// again when it was closed. The head it finds becomes the reference; when
// that is not the head vol was built on (but for the standby copy after a
// failed change of ours), the cartridge was swapped: *swapped is set.
int medium_reload(MountFs* fs, bool* swapped) {
  *swapped = false;
  if (fs->backend.state == nullptr) {
    if (fs->device == nullptr || bridge_open(&fs->backend, fs->device, 0) != 0) {
      return medium_lost(fs, "the bridge cannot be opened");
    }
    fs->backend.diag = mount_log;
  }
  Volume fresh{};
  VolHead now{};
  const int rc = vol_mount_head(&fresh, &fs->backend, &now);
  mount_medium_exchanged(fs, rc != VOL_ERR_IO);
  if (rc != VOL_OK) return medium_lost(fs, vol_strerror(rc));
  const bool same = now == fs->head ||
                    (fs->in_doubt && vol_head_same_but_standby(&fs->vol, fs->head, now));
  fs->vol = fresh;
  fs->head = now;
  fs->in_doubt = false;
  fs->mounted = true;
  fs->lost_logged = false;
  if (!same) {
    forget_open_files(fs);
    mount_logf("quivet-mount: the medium changed; it was read again and nothing was written\n");
    *swapped = true;
  }
  return 0;
}

}  // namespace

void mount_medium_exchanged(MountFs* fs, bool ok) {
  clock_gettime(CLOCK_MONOTONIC, &fs->exchanged);
  fs->failed = !ok;
  if (!ok && fs->device != nullptr) backend_close(&fs->backend);
}

int mount_medium_ready(MountFs* fs, MediumNeed need) {
  bool swapped = false;
  // An unplugged bridge shows on its line before any exchange fails.
  if (bridge_hung_up(&fs->backend) != 0) mount_medium_exchanged(fs, false);
  if (!fs->mounted || fs->failed || fs->in_doubt || fs->backend.state == nullptr) {
    // Nothing about the medium is known: only a fresh read tells.
    if (need == MEDIUM_PRESENT && fs->mounted && fs->backend.state != nullptr) return 0;
    if (need == MEDIUM_RECENT && fs->mounted && fs->backend.state != nullptr &&
        exchanged_lately(fs)) {
      return 0;
    }
    const int rc = medium_reload(fs, &swapped);
    if (rc != 0) return rc;
    return swapped && need == MEDIUM_CHECKED ? -EIO : 0;
  }
  if (need == MEDIUM_PRESENT) return 0;
  if (need != MEDIUM_CHECKED && exchanged_lately(fs)) return 0;
  const int rc = vol_medium_check(&fs->vol, fs->head);
  mount_medium_exchanged(fs, rc != VOL_ERR_IO);
  if (rc == VOL_OK) return 0;
  // Another cartridge, or none that answers: read it as a mount would.
  const int reloaded = medium_reload(fs, &swapped);
  if (reloaded != 0) return reloaded;
  return swapped && need == MEDIUM_CHECKED ? -EIO : 0;
}
