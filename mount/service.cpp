/*
 * Reports two states through sd_notifyf; its 0 keeps NOTIFY_SOCKET in the environment, so the
 * stopping message can follow the ready one.
 */
#include "mount/service.h"

#include <systemd/sd-daemon.h>

#include "mount/medium.h"

void mount_service_ready(const MountFs* fs) {
  sd_notifyf(0, "READY=1\nSTATUS=Serving %s at %s", mount_medium_name(fs),
             fs->folder != nullptr ? fs->folder : "");
}

void mount_service_stopping(const MountFs* fs) {
  sd_notifyf(0, "STOPPING=1\nSTATUS=Committing what is open on %s and unmounting",
             mount_medium_name(fs));
}
