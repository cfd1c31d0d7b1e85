#include "cli/commands/raw.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/commands/local_file.h"
#include "cli/commands/size.h"
#include "volume/volume.h"

namespace {

constexpr size_t RAW_CHUNK = 1024;
constexpr size_t RAW_MAX = LOCAL_FILE_MAX;

}  // namespace

int cmd_raw_read(Backend* b, const char* file, const char* size_text) {
  uint32_t kib = 0;
  if (size_text != nullptr) {
    if (parse_size_kib(size_text, &kib) != 0) {
      std::fprintf(stderr, "quivet: invalid raw size\n");
      return 1;
    }
  } else {
    Volume vol;
    if (vol_mount(&vol, b) != VOL_OK) {
      std::fprintf(stderr,
                   "quivet: raw-read needs SIZE_KIB when the cartridge is not valid FTV2\n");
      return 1;
    }
    kib = vol.total_blocks / 4u;
  }
  const size_t bytes = static_cast<size_t>(kib) * 1024;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]);
  if (!buf) return 1;
  // The local file appears only once the whole cartridge has been read.
  if (backend_read(b, 0, buf.get(), bytes) != 0) return 1;
  if (local_file_not_image(b, file) != 0 || write_local_file(file, buf.get(), bytes) != 0) {
    return 1;
  }
  std::printf("raw read: %u bytes -> %s\n", static_cast<unsigned>(bytes), file);
  return 0;
}

int cmd_raw_write(Backend* b, const char* file) {
  std::vector<uint8_t> buf;
  if (read_local_file(file, &buf) != 0) return 1;
  const size_t len = buf.size();
  if (len - 1 > RAW_MAX - 1) {
    std::fprintf(stderr, "quivet: raw image must contain 1..65536 bytes\n");
    return 1;
  }
  // A cartridge smaller than the file would take its first part and then
  // fail: nothing is written unless the last address exists.
  if (backend_reaches(b, static_cast<uint32_t>(len)) != 0) {
    std::fprintf(stderr, "quivet: raw write: the cartridge does not reach 0x%zx; nothing written\n",
                 len - 1);
    return 1;
  }
  std::array<uint8_t, RAW_CHUNK> back{};
  for (size_t at = 0; at < len; at += RAW_CHUNK) {
    const size_t chunk = len - at < RAW_CHUNK ? len - at : RAW_CHUNK;
    const auto offset = static_cast<uint32_t>(at);
    if (backend_write(b, offset, buf.data() + at, chunk) != 0 ||
        backend_read(b, offset, back.data(), chunk) != 0 ||
        std::memcmp(back.data(), buf.data() + at, chunk) != 0) {
      std::fprintf(stderr, "quivet: raw write verification failed at 0x%zx\n", at);
      return 1;
    }
  }
  // On an image the chunks may still sit in the stream's buffer: only a
  // successful sync means they reached the medium.
  if (backend_sync(b) != 0) {
    std::fprintf(stderr, "quivet: raw write: sync failed\n");
    return 1;
  }
  std::printf("raw write + verify: %zu bytes from %s\n", len, file);
  return 0;
}
