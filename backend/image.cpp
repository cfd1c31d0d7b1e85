#include "backend/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend/diag.h"
#include "backend/lock.h"

namespace {

struct ImageFile {
  FILE* stream;
  char* path;
  int created;  // this run brought the file into being
};

// Absolute seek with the 32-bit media address widened without sign.
int image_seek(ImageFile* img, uint32_t offset) {
  return fseeko(img->stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

// Makes a missing image for the commands that may create one, telling in
// *created whether this call made it. It is opened without truncation:
// should another run create and lock it between our two attempts, its
// content must survive until the lock tells us to stay away.
FILE* image_create(const char* path, int* created) {
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  *created = fd >= 0 ? 1 : 0;
  if (fd < 0 && errno == EEXIST) fd = open(path, O_RDWR);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r+b");
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    if (*created != 0) unlink(path);
    errno = saved;
  }
  return stream;
}

// The open image of b, or null when b holds another backend.
const ImageFile* image_of(const Backend* b) {
  return b != nullptr && b->close == image_close ? static_cast<const ImageFile*>(b->state)
                                                 : nullptr;
}

// Locks the opened stream and fills *b: 0, or -1 with the stream closed. A
// file that this run made is removed again when the record cannot be had,
// but not when another run holds the lock: that run has it open.
int image_attach(Backend* b, FILE* stream, const char* path, int created) {
  // Two runs changing one image would build on the same active copy and
  // write the same standby location: one change would be lost.
  if (backend_lock_exclusive(fileno(stream)) != 0) {
    std::fprintf(stderr, "%s: %s is in use by another process\n", backend_program(), path);
    std::fclose(stream);
    return -1;
  }
  auto* img = new (std::nothrow) ImageFile{stream, strdup(path), created};
  if (img == nullptr || img->path == nullptr) {
    if (created != 0) unlink(path);
    if (img == nullptr) std::fclose(stream);
    image_close(img);
    return -1;
  }
  *b = Backend{img,        image_read, image_write, image_sync, nullptr,
               nullptr,    nullptr,    image_close, "image",    nullptr, nullptr};
  return 0;
}

// The failures of a read-write open that leave reading allowed: the user may
// not write the file (EACCES), its file system is mounted read-only (EROFS),
// it is immutable or append-only (EPERM), or a running program is loaded
// from it (ETXTBSY).
bool image_readable_anyway(int err) {
  return err == EACCES || err == EROFS || err == EPERM || err == ETXTBSY;
}

int image_open_failed(const char* path) {
  std::fprintf(stderr, "%s: cannot open image '%s': %s\n", backend_program(), path, std::strerror(errno));
  return -1;
}

}  // namespace

int image_open(Backend* b, const char* path, int create) {
  if (b == nullptr || path == nullptr) return -1;
  int created = 0;
  FILE* stream = std::fopen(path, "r+b");
  if (stream == nullptr && create != 0) stream = image_create(path, &created);
  if (stream == nullptr) return image_open_failed(path);
  return image_attach(b, stream, path, created);
}

int image_open_reading(Backend* b, const char* path) {
  if (b == nullptr || path == nullptr) return -1;
  FILE* stream = std::fopen(path, "r+b");
  if (stream == nullptr && image_readable_anyway(errno)) stream = std::fopen(path, "rb");
  if (stream == nullptr) return image_open_failed(path);
  return image_attach(b, stream, path, 0);
}

int image_names(const Backend* b, const char* path) {
  const ImageFile* img = image_of(b);
  struct stat mine {};
  struct stat named {};
  if (img == nullptr || path == nullptr || fstat(fileno(img->stream), &mine) != 0 ||
      stat(path, &named) != 0) {
    return 0;
  }
  return named.st_dev == mine.st_dev && named.st_ino == mine.st_ino ? 1 : 0;
}

int image_discard_unused(const Backend* b) {
  const ImageFile* img = image_of(b);
  if (img == nullptr || img->created == 0) return 0;
  // Only while it is empty (buffered writes included) and the path still
  // names it; the lock is still held, so no other run has written it.
  struct stat mine {};
  if (std::fflush(img->stream) != 0 || fstat(fileno(img->stream), &mine) != 0 ||
      mine.st_size != 0 || image_names(b, img->path) == 0) {
    return 0;
  }
  return unlink(img->path) == 0 ? 1 : 0;
}

// A read asks the file itself, past the stream's buffer: another process
// may have written the file since (a cartridge image copied over the one
// in use), and bytes the stream holds from before would hide that. Our own
// buffered writes go down first.
int image_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  auto* img = static_cast<ImageFile*>(state);
  if (img == nullptr || std::fflush(img->stream) != 0) return -1;
  const int fd = fileno(img->stream);
  auto at = static_cast<off_t>(offset);
  while (len > 0) {
    const ssize_t n = pread(fd, buf, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    buf += n;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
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
