#include "mount/medium.h"

#include <unistd.h>

#include <cerrno>

#include "backend/bridge.h"
#include "backend/image.h"
#include "mount/log.h"
#include "mount/notify.h"

namespace {

// Closes the medium's backend, keeping what its reopening needs.
void medium_close(MountFs* fs) {
  fs->sequence = bridge_last_sequence(&fs->opened);
  backend_close(&fs->opened);
}

// Past this long since the head was last read the cartridge may have been
// swapped by hand, and a listing or an open reads the head again first.
// Other exchanges do not count: a file's bytes say nothing of the head, and
// a steady stream of reads must not keep the window open.
constexpr long long RECENT_NS = 1000000000LL;

bool window_open(const MountFs* fs) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec& then = fs->trust.head_read;
  return (now.tv_sec - then.tv_sec) * 1000000000LL + (now.tv_nsec - then.tv_nsec) <= RECENT_NS;
}

int medium_lost(MountFs* fs, const char* why) {
  fs->mounted = false;
  if (!fs->lost_logged) {
    mount_logf("quivet-mount: %s: the medium cannot be used: %s; every operation fails until it can\n",
               mount_medium_name(fs), why);
    mount_notice_medium_lost(fs->folder);
    fs->lost_logged = true;
  }
  return -EIO;
}

// Opens the medium again after it was closed. Its opener speaks only of the
// first failure: a device that is gone is not asked again until it is back.
int medium_reopen(MountFs* fs) {
  Backend& b = fs->opened;
  int rc = -1;
  if (fs->medium.kind == MEDIUM_GIVEN) return medium_lost(fs, "the medium is closed");
  if (fs->medium.kind == MEDIUM_BRIDGE) {
    if (access(fs->medium.device, F_OK) != 0) return medium_lost(fs, "the bridge is not plugged in");
    rc = bridge_open_after(&b, fs->medium.device, fs->sequence);
  } else {
    if (access(fs->medium.image, F_OK) != 0) return medium_lost(fs, "the image file is gone");
    rc = fs->read_only ? image_open_reading(&b, fs->medium.image)
                       : image_open(&b, fs->medium.image, 0);
  }
  if (rc != 0) {
    // The identify request of the failed open took a number too.
    if (fs->medium.kind == MEDIUM_BRIDGE) ++fs->sequence;
    return medium_lost(fs, fs->medium.kind == MEDIUM_BRIDGE ? "the bridge cannot be opened"
                                                            : "the image cannot be opened");
  }
  b.diag = mount_log_medium;
  mount_exchanges_note(&fs->exchanges, true);
  return 0;
}

// Reads the medium afresh as a mount does, opening it again when it was
// closed. The head it finds becomes the reference; when that is not the
// head the volume was built on, the medium changed: *changed is set. One
// event is one line: an image found replaced (replaced) is said once, as
// that or as the medium lost, and a medium usable again after its loss was
// logged is said once, as that or as the change it brings.
int medium_reload(MountFs* fs, bool* changed, bool replaced = false) {
  *changed = false;
  if (fs->opened.state == nullptr) {
    const int rc = medium_reopen(fs);
    if (rc != 0) return rc;
  }
  bool same = false;
  const int rc = vol_held_reload(&fs->held, &fs->watched, &same);
  if (rc != VOL_OK) return medium_lost(fs, vol_strerror(rc));
  const bool was_lost = fs->lost_logged;
  fs->mounted = true;
  fs->lost_logged = false;
  // Nothing read before is trusted now: the medium may be another whose
  // head is byte for byte the same.
  mount_kept_drop_all(&fs->kept);
  mount_medium_head_read(fs, true);
  if (replaced) {
    mount_logf("quivet-mount: %s was replaced; nothing was written\n", mount_medium_name(fs));
  } else if (!same) {
    mount_logf("quivet-mount: %s: the medium changed; it was read again and nothing was written\n",
               mount_medium_name(fs));
  } else if (was_lost) {
    mount_logf("quivet-mount: %s: the medium can be used again\n", mount_medium_name(fs));
  }
  if (!same) {
    // The files open now were read from a medium that has left: none of
    // them may reach the new one, nor may a removal that waited for it.
    open_files_all_foreign(&fs->files);
    mount_inodes_reset(&fs->inodes, fs->held.vol.active);
    mount_notice_medium_changed(fs->folder);
    *changed = true;
  }
  return 0;
}

// Whether the image's path names the file we hold open. When it names
// another file (one renamed over it) or none, the file we hold is let go:
// what we would write to it would vanish with it. The reload that follows
// says so.
bool image_replaced(MountFs* fs) {
  if (fs->medium.kind != MEDIUM_IMAGE || fs->opened.state == nullptr) return false;
  if (image_names(&fs->opened, fs->medium.image) != 0) return false;
  medium_close(fs);
  fs->mounted = false;
  return true;
}

// A bridge whose line hung up (unplugged), or whose last exchange failed and
// so may have, is closed, to be opened again by the next reload.
void close_if_hung_up(MountFs* fs) {
  if (fs->medium.kind == MEDIUM_BRIDGE && fs->opened.state != nullptr &&
      (fs->exchanges.failed || bridge_hung_up(&fs->opened) != 0)) {
    medium_close(fs);
  }
}

}  // namespace

const char* mount_medium_name(const MountFs* fs) {
  if (fs->medium.kind == MEDIUM_BRIDGE && fs->medium.device != nullptr) return fs->medium.device;
  if (fs->medium.kind == MEDIUM_IMAGE && fs->medium.image != nullptr) return fs->medium.image;
  return "the medium";
}

int mount_medium_ready(MountFs* fs, MediumNeed need, bool* changed) {
  *changed = false;
  if (need == MEDIUM_NONE) return 0;
  close_if_hung_up(fs);
  // A volume that mounted over an open medium serves stats as it is, and
  // listings and reading opens within a second of the last head read.
  const bool trusted = need == MEDIUM_PRESENT || (need == MEDIUM_RECENT && window_open(fs));
  // Where the head is read, the image's path is checked first: a head
  // read through a file renamed away would say nothing of the one now there.
  const bool replaced = !trusted && image_replaced(fs);
  const bool open = fs->mounted && fs->opened.state != nullptr;
  if (open && trusted) return 0;
  // Else the head is read again; after a failure only a fresh mount tells.
  if (open && !fs->exchanges.failed && !fs->held.in_doubt &&
      vol_held_check(&fs->held) == VOL_OK) {
    mount_medium_head_read(fs, false);
    return 0;
  }
  bool other = false;
  const int rc = medium_reload(fs, &other, replaced);
  *changed = other || replaced;
  return rc;
}

uint64_t mount_medium_window(const MountFs* fs) {
  return window_open(fs) ? fs->trust.window : 0;
}

void mount_medium_head_read(MountFs* fs, bool fresh) {
  if (fresh || !window_open(fs)) ++fs->trust.window;
  clock_gettime(CLOCK_MONOTONIC, &fs->trust.head_read);
  fs->trust.read_in_op = true;
}

void mount_medium_after_failure(MountFs* fs) {
  // The head is unknown now: it is read again and taken as found, which is
  // no change as long as only the standby copy differs.
  close_if_hung_up(fs);
  bool changed = false;
  medium_reload(fs, &changed);
}
