#include <cstdio>
#include <cstring>
#include <new>

#include "cli/local_file.h"
#include "volume/path.h"
#include "volume/read.h"

int vol_read_file(const Volume* vol, const char* path, uint8_t** out_buf, size_t* out_size) {
  if (out_buf == nullptr || out_size == nullptr || vol == nullptr) return VOL_ERR_INVALID;
  uint16_t parent = ROOT_ID;
  uint8_t name[NAME_BYTES];
  const int rc = path_split(vol, path, &parent, name);
  if (rc != VOL_OK) return rc;
  const int slot = dir_lookup(vol->active, parent, reinterpret_cast<const char*>(name));
  if (slot < 0) return VOL_ERR_NOT_FOUND;
  const DirEntry& e = vol->active.entries[slot];
  if (e.type == ENTRY_DIR) return VOL_ERR_IS_DIR;
  if (e.type != ENTRY_FILE) return VOL_ERR_NOT_FOUND;

  const size_t size = e.size;
  uint8_t* buf = new (std::nothrow) uint8_t[size == 0 ? 1 : size];
  if (buf == nullptr) return VOL_ERR_IO;
  if (size != 0 &&
      backend_read(vol->backend, static_cast<uint32_t>(e.start) * BLOCK_SIZE, buf, size) != 0) {
    delete[] buf;
    return VOL_ERR_IO;
  }
  if (data_checksum(std::span<const uint8_t>(buf, size)) != e.checksum) {
    delete[] buf;
    return VOL_ERR_CHECKSUM;
  }
  *out_buf = buf;
  *out_size = size;
  return VOL_OK;
}

int cmd_get(Backend* b, const char* remote, const char* local) {
  Volume vol;
  if (mount_or_report(&vol, b) != VOL_OK) return 1;
  uint8_t* buf = nullptr;
  size_t size = 0;
  const int rc = vol_read_file(&vol, remote, &buf, &size);
  if (rc != VOL_OK) {
    std::fprintf(stderr, "quivet: get: %s: %s\n", remote, vol_strerror(rc));
    return 1;
  }
  if (local == nullptr) {
    const char* slash = std::strrchr(remote, '/');
    local = slash != nullptr ? slash + 1 : remote;
  }
  int status = 1;
  if (local[0] != '\0' && local_file_not_image(b, local) == 0 &&
      write_local_file(local, buf, size) == 0) {
    std::printf("read %zu bytes: %s -> %s\n", size, remote, local);
    status = 0;
  }
  delete[] buf;
  return status;
}
