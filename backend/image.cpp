#include "backend/image.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend/lock.h"

namespace {

struct ImageFile {
  FILE* stream;
  char* path;
};

// Absolute seek with the 32-bit media address widened without sign.
int image_seek(ImageFile* img, uint32_t offset) {
  return fseeko(img->stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

// Makes a missing image for the commands that may create one. It is opened
// without truncation: should another run create and lock it between our two
// attempts, its content must survive until the lock tells us to stay away.
FILE* image_create(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r+b");
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace

int image_open(Backend* b, const char* path, int create) {
  if (b == nullptr || path == nullptr) return -1;
  FILE* stream = std::fopen(path, "r+b");
  if (stream == nullptr && create != 0) stream = image_create(path);
  if (stream == nullptr) {
    std::fprintf(stderr, "quivet: cannot open image '%s': %s\n", path, std::strerror(errno));
    return -1;
  }
  // Two runs changing one image would build on the same active copy and
  // write the same standby location: one change would be lost.
  if (backend_lock_exclusive(fileno(stream)) != 0) {
    std::fprintf(stderr, "quivet: %s is in use by another process\n", path);
    std::fclose(stream);
    return -1;
  }
  auto* img = new (std::nothrow) ImageFile{};
  if (img == nullptr) {
    std::fclose(stream);
    return -1;
  }
  img->stream = stream;
  img->path = strdup(path);
  if (img->path == nullptr) {
    image_close(img);
    return -1;
  }
  *b = Backend{img,        image_read, image_write, image_sync, nullptr,
               nullptr,    nullptr,    image_close, "image",    nullptr};
  return 0;
}

int image_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  auto* img = static_cast<ImageFile*>(state);
  if (img == nullptr || image_seek(img, offset) != 0) return -1;
  if (len == 0) return 0;
  return std::fread(buf, 1, len, img->stream) == len ? 0 : -1;
}

int image_write(void* state, uint32_t offset, const uint8_t* data, size_t len) {
  auto* img = static_cast<ImageFile*>(state);
  if (img == nullptr || image_seek(img, offset) != 0) return -1;
  if (len == 0) return 0;
  return std::fwrite(data, 1, len, img->stream) == len ? 0 : -1;
}

int image_sync(void* state) {
  auto* img = static_cast<ImageFile*>(state);
  if (img == nullptr || std::fflush(img->stream) != 0) return -1;
  return fsync(fileno(img->stream));
}

void image_close(void* state) {
  auto* img = static_cast<ImageFile*>(state);
  if (img == nullptr) return;
  if (img->stream != nullptr) std::fclose(img->stream);
  std::free(img->path);
  delete img;
}
