/*
 * Drives the folder's mount operations in-process, over a memory medium or an image file. A
 * MemMount starts its MountFs in the constructor and finishes it in the destructor; the free
 * functions send it lookup, open or create, write, flush and release in the order a program's
 * calls arrive. Once an open has succeeded, they release the handle even after a later failure.
 */
#include "tests/support/mem_mount.h"

#include <fcntl.h>

#include <cerrno>

#include "backend/image.h"
#include "mount/ops.h"
#include "mount/options.h"
#include "mount/start.h"
#include "volume/format.h"

std::vector<uint8_t> formatted_medium(uint32_t size_kib) {
  // The 0xFF fill makes bytes the format leaves alone stand apart from zeros it wrote.
  MemMedium m(size_kib * 1024u, 0xFF);
  Backend b = mem_backend(&m);
  vol_format(&b, size_kib);
  return m.bytes;
}

MemMount::MemMount(std::vector<uint8_t> bytes, bool read_only) : medium(std::move(bytes)) {
  fs_.read_only = read_only;
  fs_.medium.kind = MEDIUM_GIVEN;
  // The backend works on the medium member itself, so tests can set faults or inspect bytes while
  // the folder runs.
  fs_.opened = mem_backend(&medium);
  started_ = mount_fs_start(&fs_) == VOL_OK ? 0 : 1;
}

MemMount::MemMount(const std::string& image_path, bool read_only) {
  MountOptions opts{};
  opts.image = image_path.c_str();
  opts.read_only = read_only;
  started_ = mount_start(opts, &fs_);
}

MemMount::MemMount(const MountOptions& opts) { started_ = mount_start(opts, &fs_); }

MemMount::~MemMount() { mount_fs_finish(&fs_); }

void MemMount::quiet_second() { pass_ms(2000); }

namespace {

void older(timespec* t, long ms) {
  // One nanosecond count takes care of the borrow: 5.2 s aged by 500 ms gives 4700000000, split
  // into 4 s and 700000000 ns.
  const long long ns = t->tv_sec * 1000000000LL + t->tv_nsec - ms * 1000000LL;
  t->tv_sec = static_cast<time_t>(ns / 1000000000LL);
  t->tv_nsec = static_cast<long>(ns % 1000000000LL);
}

}  // namespace

void MemMount::pass_ms(long ms) {
  older(&fs_.exchanges.last, ms);
  older(&fs_.trust.head_read, ms);
}

RedirectResult mount_redirect(MountFs* fs, const std::string& path, const std::string& text,
                              bool append) {
  RedirectResult r;
  struct stat st {};
  const bool exists = mount_getattr(fs, path.c_str(), 0, &st) == 0;
  uint64_t fh = 0;
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  r.open = exists ? mount_open(fs, path.c_str(), flags, &fh)
                  : mount_create(fs, path.c_str(), flags, &fh);
  if (r.open != 0) return r;
  const auto note = [&r](int rc) {
    if (rc < 0 && r.rest == 0) r.rest = rc;
  };
  note(mount_flush(fs, fh));
  off_t at = 0;
  if (append) {
    note(mount_getattr(fs, nullptr, fh, &st));
    // An append starts at the size the open handle reports; otherwise the offset stays 0.
    at = st.st_size;
  }
  const int wrote = mount_write(fs, fh, text.data(), text.size(), at);
  note(wrote);
  note(mount_flush(fs, fh));
  note(mount_release(fs, fh));
  return r;
}

std::vector<uint8_t> mount_read_all(MountFs* fs, const std::string& path, int* rc) {
  std::vector<uint8_t> out;
  uint64_t fh = 0;
  int result = mount_open(fs, path.c_str(), O_RDONLY, &fh);
  if (result == 0) {
    char buf[4096];
    for (off_t at = 0;; at += result) {
      result = mount_read(fs, fh, buf, sizeof buf, at);
      // Zero is the end of the file and a negative value an error; bytes read before an error are
      // still returned.
      if (result <= 0) break;
      out.insert(out.end(), buf, buf + result);
    }
    mount_release(fs, fh);
  }
  if (rc != nullptr) *rc = result < 0 ? result : 0;
  return out;
}

int mount_write_all(MountFs* fs, const std::string& path, const std::vector<uint8_t>& data) {
  struct stat st {};
  uint64_t fh = 0;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  int rc = mount_getattr(fs, path.c_str(), 0, &st) == 0 ? mount_open(fs, path.c_str(), flags, &fh)
                                                        : mount_create(fs, path.c_str(), flags, &fh);
  if (rc != 0) return rc;
  const int wrote = mount_write(fs, fh, reinterpret_cast<const char*>(data.data()), data.size(), 0);
  rc = wrote < 0 ? wrote : 0;
  const int flushed = mount_flush(fs, fh);
  // The flush runs even after a failed write, but the write's error is the one reported.
  if (rc == 0) rc = flushed;
  mount_release(fs, fh);
  return rc;
}

uint64_t mount_ino(MountFs* fs, const std::string& path) {
  struct stat st {};
  return mount_getattr(fs, path.c_str(), 0, &st) == 0 ? st.st_ino : 0;
}
