// What the folder tells a service manager that started it and waits for
// its word (systemd's Type=notify, through NOTIFY_SOCKET): ready once the
// folder is mounted, the medium it serves, and the start of its stop.
// Without a manager (no NOTIFY_SOCKET) nothing is sent.
#pragma once

#include "mount/fs.h"

/// The folder is mounted and served: READY=1, with a status naming the
/// medium and the folder.
void mount_service_ready(const MountFs* fs);
/// The serving has ended and the last commits and the unmount begin:
/// STOPPING=1.
void mount_service_stopping(const MountFs* fs);
