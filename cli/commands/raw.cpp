#include "cli/commands/raw.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "cli/commands/local_file.h"
#include "cli/commands/size.h"
#include "volume/volume.h"

namespace {

constexpr size_t RAW_CHUNK = 1024;
constexpr size_t RAW_MAX = 65536;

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
  if (write_local_file(file, buf.get(), bytes) != 0) return 1;
  std::printf("raw read: %u bytes -> %s\n", static_cast<unsigned>(bytes), file);
  return 0;
}

int cmd_raw_write(Backend* b, const char* file) {
  uint8_t* raw = nullptr;
  size_t len = 0;
  if (read_local_file(file, &raw, &len) != 0) return 1;
  const std::unique_ptr<uint8_t[]> buf(raw);
  if (len - 1 > RAW_MAX - 1) {
    std::fprintf(stderr, "quivet: raw image must contain 1..65536 bytes\n");
    return 1;
  }
  std::array<uint8_t, RAW_CHUNK> back{};
  for (size_t at = 0; at < len; at += RAW_CHUNK) {
    const size_t chunk = len - at < RAW_CHUNK ? len - at : RAW_CHUNK;
    const auto offset = static_cast<uint32_t>(at);
    if (backend_write(b, offset, buf.get() + at, chunk) != 0 ||
        backend_read(b, offset, back.data(), chunk) != 0 ||
        std::memcmp(back.data(), buf.get() + at, chunk) != 0) {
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
