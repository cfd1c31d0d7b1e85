#include "cli/commands/local_file.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

int read_local_file(const char* path, uint8_t** out_buf, size_t* out_len) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "quivet: cannot open %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return -1;
  }
  const auto len = static_cast<size_t>(size);
  // An empty file still hands out a buffer, so the caller always has one to free.
  uint8_t* buf = new (std::nothrow) uint8_t[len == 0 ? 1 : len];
  if (buf == nullptr || (len != 0 && std::fread(buf, 1, len, f) != len)) {
    delete[] buf;
    std::fclose(f);
    return -1;
  }
  std::fclose(f);
  *out_buf = buf;
  *out_len = len;
  return 0;
}

int write_local_file(const char* path, const uint8_t* data, size_t len) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "quivet: cannot create %s: %s\n", path, std::strerror(errno));
    return -1;
  }
  if (len != 0 && std::fwrite(data, 1, len, f) != len) {
    std::fclose(f);
    return -1;
  }
  return std::fclose(f) == 0 ? 0 : -1;
}
