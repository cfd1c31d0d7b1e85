/*
 * Mounts the volume, collects one directory into a fixed array and prints a line per entry,
 * directories with a trailing slash and the rest with their size.
 */
#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"
#include "volume/name_print.h"
#include "volume/read.h"

int cmd_ls(Backend* b, const char* path) {
  Volume vol;
  if (mount_or_report(&vol, b) != VOL_OK) return 1;
  if (path == nullptr) path = "/";
  EntryInfo list[ENTRY_SLOTS];
  size_t count = 0;
  // The array's capacity goes along as the limit; count says how many leading elements are filled.
  const int rc = vol_list(&vol, path, list, ENTRY_SLOTS, &count);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: ls: %s\n", vol_strerror(rc));
    return 1;
  }
  for (size_t i = 0; i < count; ++i) {
    const PrintableName shown = vol_printable_name(list[i].name);
    if (list[i].type == ENTRY_DIR) {
      std::printf("%-12s/\n", shown.text);
    } else {
      std::printf("%-12s %5u\n", shown.text, static_cast<unsigned>(list[i].size));
    }
  }
  return 0;
}
