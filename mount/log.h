// Where the mount program's messages go: standard error while it runs in
// the foreground, syslog once it has left for the background.
#pragma once

/// From now on messages go to syslog (facility daemon, tag quivet-mount).
void mount_log_to_syslog();
/// Logs one complete line, its program prefix and newline included; the
/// shape of the backend's diagnostics hook.
void mount_log(const char* line);
/// The medium that mount_log_medium names: the name must outlive the mount.
void mount_log_name_medium(const char* name);
/// mount_log, with the medium named after the program's prefix
/// ("quivet-mount: /dev/lx47-kvd: CRC mismatch in bridge response"): the
/// backend's diagnostics hook, whose lines do not name it.
void mount_log_medium(const char* line);
/// Logs the formatted line (the format holds its prefix and newline).
void mount_logf(const char* format, ...) __attribute__((format(printf, 1, 2)));
