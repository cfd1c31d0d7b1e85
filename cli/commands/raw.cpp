#include "cli/commands/raw.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cli/commands/local_file.h"
#include "cli/commands/size.h"
#include "term/progress.h"
#include "volume/volume.h"

namespace {

constexpr size_t RAW_CHUNK = 1024;
constexpr size_t RAW_MAX = LOCAL_FILE_MAX;
// The head read in whole bridge transfers: at most two of 1024 bytes, and
// never more than the smallest cartridge holds.
constexpr size_t RAW_HEAD_MAX = 2048;
constexpr size_t RAW_SIZE_MIN = 8 * 1024;
static_assert(VOL_HEAD_BYTES <= RAW_HEAD_MAX && RAW_HEAD_MAX <= RAW_SIZE_MIN);

// The volume's head as whole bridge transfers: VOL_HEAD_BYTES rounded up to
// max_transfer, or VOL_HEAD_BYTES itself on a medium without one.
size_t raw_head_len(Backend* b) {
  BridgeInfo info{};
  if (backend_bridge_info(b, &info) != 0 || info.max_transfer == 0) return VOL_HEAD_BYTES;
  const size_t mt = info.max_transfer;
  const size_t len = (VOL_HEAD_BYTES + mt - 1) / mt * mt;
  return len <= RAW_HEAD_MAX ? len : VOL_HEAD_BYTES;
}

// A read-only medium over the head already read, so the mount needs no
// exchange of its own.
struct RawHead {
  const uint8_t* bytes;
  size_t len;
};

int raw_head_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  const auto* h = static_cast<const RawHead*>(state);
  if (offset > h->len || len > h->len - offset) return -1;
  std::memcpy(buf, h->bytes + offset, len);
  return 0;
}

// Mounts without a message of its own to learn the size in KiB, reading the
// head once into *head (*have its length) for the dump to keep. An image
// that cannot give the whole head may be short: it is mounted as usual and
// *have stays 0. On a cartridge the failed read is the answer. VolResult.
int raw_mount_size(Backend* b, std::array<uint8_t, RAW_HEAD_MAX>* head, size_t* have,
                   uint32_t* kib) {
  const size_t len = raw_head_len(b);
  Volume vol;
  int rc = VOL_OK;
  if (backend_read(b, 0, head->data(), len) == 0) {
    RawHead h{head->data(), len};
    Backend from_head{};
    from_head.state = &h;
    from_head.read = raw_head_read;
    from_head.name = b->name;
    rc = vol_mount(&vol, &from_head);
    *have = len;
  } else if (backend_holds_cartridge(b) != 0) {
    rc = VOL_ERR_IO;
  } else {
    rc = vol_mount(&vol, b);
  }
  if (rc == VOL_OK) *kib = vol.total_blocks / 4u;
  return rc;
}

}  // namespace

int cmd_raw_read(Backend* b, const char* file, const char* size_text) {
  uint32_t kib = 0;
  std::array<uint8_t, RAW_HEAD_MAX> head{};
  size_t have = 0;  // bytes from address 0 already read into head
  if (size_text != nullptr) {
    if (parse_size_kib(size_text, &kib) != 0) {
      std::fprintf(stderr, "quivet: invalid raw size\n");
      return 1;
    }
  }
  const ProgressScope progress(b, "raw read");
  if (size_text == nullptr && raw_mount_size(b, &head, &have, &kib) != VOL_OK) {
    progress_end();
    std::fprintf(stderr, "quivet: raw-read needs SIZE_KIB when the cartridge is not valid FTV2\n");
    return 1;
  }
  const size_t bytes = static_cast<size_t>(kib) * 1024;
  progress_total(bytes);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[bytes]);
  if (!buf) return 1;
  // The local file appears only once the whole cartridge has been read.
  std::memcpy(buf.get(), head.data(), have);
  if (backend_read(b, static_cast<uint32_t>(have), buf.get() + have, bytes - have) != 0) return 1;
  progress_end();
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
  const ProgressScope progress(b, "raw write");
  progress_total(2 * static_cast<uint64_t>(len));  // every chunk written and read back
  std::array<uint8_t, RAW_CHUNK> back{};
  for (size_t at = 0; at < len; at += RAW_CHUNK) {
    const size_t chunk = len - at < RAW_CHUNK ? len - at : RAW_CHUNK;
    const auto offset = static_cast<uint32_t>(at);
    if (backend_write(b, offset, buf.data() + at, chunk) != 0 ||
        backend_read(b, offset, back.data(), chunk) != 0 ||
        std::memcmp(back.data(), buf.data() + at, chunk) != 0) {
      progress_end();
      std::fprintf(stderr, "quivet: raw write verification failed at 0x%zx\n", at);
      return 1;
    }
  }
  progress_end();
  // On an image the chunks may still sit in the stream's buffer: only a
  // successful sync means they reached the medium.
  if (backend_sync(b) != 0) {
    std::fprintf(stderr, "quivet: raw write: sync failed\n");
    return 1;
  }
  std::printf("raw write + verify: %zu bytes from %s\n", len, file);
  return 0;
}
