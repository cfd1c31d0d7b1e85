/*
 * Sends messages through one function that picks standard error or syslog; the formatting and
 * medium-naming variants build their line and pass it on.
 */
#include "mount/log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool to_syslog = false;
const char* medium_name = nullptr;
constexpr char PREFIX[] = "quivet-mount: ";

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
  // The line is an argument, not the format, so a percent sign in a path is logged as it stands.
  syslog(LOG_ERR, "%.*s", static_cast<int>(len), line);
}

void mount_log_name_medium(const char* name) { medium_name = name; }

void mount_log_medium(const char* line) {
  const size_t prefix_len = sizeof PREFIX - 1;
  // Without a name, or a prefix to put it after, the line goes out unchanged.
  if (medium_name == nullptr || std::strncmp(line, PREFIX, prefix_len) != 0) {
    mount_log(line);
    return;
  }
  mount_logf("%s%s: %s", PREFIX, medium_name, line + prefix_len);
}

void mount_logf(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  mount_log(line);
}
