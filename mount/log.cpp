/*
 * Sends messages to standard error until mount_log_to_syslog sets a flag, then to syslog;
 * formatted ones are built first and take the same path.
 */
#include "mount/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool to_syslog = false;

}  // namespace

void mount_log_to_syslog() {
  openlog("quivet-mount", LOG_PID, LOG_DAEMON);
  to_syslog = true;
}

void mount_log(const char* line) {
  if (!to_syslog) {
    std::fputs(line, stderr);
    return;
  }
  // syslog adds the tag and ends the record itself.
  size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') --len;
  syslog(LOG_ERR, "%.*s", static_cast<int>(len), line);
}

void mount_logf(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  // Text beyond 511 bytes is cut, its final newline with it.
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  mount_log(line);
}
