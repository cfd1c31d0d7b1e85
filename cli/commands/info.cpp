/*
 * Mounts the volume and prints its size, generation and entry counts; a failed mount ends the
 * command with 1, its message already printed.
 */
#include <cstdio>

#include "cli/commands/ftv2.h"
#include "cli/commands/mount_report.h"

int cmd_info(Backend* b) {
  Volume vol;
  if (mount_or_report(&vol, b) != VOL_OK) return 1;
  uint16_t generation = 0;
  uint32_t files = 0;
  uint32_t dirs = 0;
  vol_stats(&vol, &generation, &files, &dirs);
  const unsigned total = vol.total_blocks;
  std::printf("transport:      %s\n", b->name != nullptr ? b->name : "unknown");
  std::printf("filesystem:     FTV2\n");
  // Four 256-byte blocks make one KiB: a total of 32 prints as 8192 bytes and 8 KiB.
  std::printf("capacity:       %u bytes (%u KiB, %u x 256-byte blocks)\n", total * 256, total / 4,
              total);
  std::printf("generation:     %u\n", static_cast<unsigned>(generation));
  std::printf("active metadata: blocks %u-%u\n", static_cast<unsigned>(vol.active_block),
              vol.active_block + 1u);
  std::printf("files:          %u\n", files);
  std::printf("directories:    %u\n", dirs);
  return 0;
}
