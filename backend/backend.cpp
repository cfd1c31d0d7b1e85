/*
 * Forwards each operation through a function slot of the Backend record, handing it the record's
 * state, so a caller need not know which medium is open. A missing slot has a fixed answer: -1 for
 * read and write, 0 for sync, BACKEND_UNSUPPORTED for the bridge-only calls. The verified writes
 * are built on the read and write wrappers, so they fail when either slot is missing.
 */
#include "backend/backend.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>

int backend_read(Backend* b, uint32_t offset, uint8_t* buf, size_t len) {
  if (b == nullptr || b->read == nullptr) return -1;
  return b->read(b->state, offset, buf, len);
}

void backend_moved(const Backend* b, size_t bytes) {
  if (b != nullptr && b->moved != nullptr) b->moved(bytes);
}

int backend_write(Backend* b, uint32_t offset, const uint8_t* data, size_t len) {
  if (b == nullptr || b->write == nullptr) return -1;
  return b->write(b->state, offset, data, len);
}

int backend_sync(Backend* b) {
  if (b == nullptr || b->sync == nullptr) return 0;
  return b->sync(b->state);
}

int backend_bridge_info(Backend* b, BridgeInfo* out) {
  if (b == nullptr || b->bridge_info == nullptr) return BACKEND_UNSUPPORTED;
  return b->bridge_info(b->state, out);
}

int backend_status(Backend* b, uint8_t* out) {
  if (b == nullptr || b->status == nullptr) return BACKEND_UNSUPPORTED;
  return b->status(b->state, out);
}

int backend_reset(Backend* b) {
  if (b == nullptr || b->reset == nullptr) return BACKEND_UNSUPPORTED;
  return b->reset(b->state);
}

void backend_close(Backend* b) {
  if (b == nullptr) return;
  // The slot runs before the record is zeroed, because it needs state; a repeated call then finds
  // close null.
  if (b->close != nullptr) b->close(b->state);
  *b = Backend{};
}

namespace {

// Writes, reads the range back into scratch (len bytes or more) and compares.
int write_read_back(Backend* b, uint32_t offset, const uint8_t* data, size_t len,
                    uint8_t* scratch) {
  if (backend_write(b, offset, data, len) != 0) return -1;
  if (backend_read(b, offset, scratch, len) != 0) return -1;
  // An empty range skips memcmp, which must not be given null pointers even for zero bytes.
  if (len != 0 && std::memcmp(scratch, data, len) != 0) return -1;
  return 0;
}

}  // namespace

int backend_write_verified(Backend* b, uint32_t offset, const uint8_t* data, size_t len) {
  // Checked first because scratch has 512 bytes: reading back 513 would run past its end.
  if (len > BACKEND_VERIFY_MAX) return -1;
  std::array<uint8_t, BACKEND_VERIFY_MAX> scratch{};
  return write_read_back(b, offset, data, len, scratch.data());
}

int backend_write_verified_long(Backend* b, uint32_t offset, const uint8_t* data, size_t len) {
  const std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[len == 0 ? 1 : len]);
  if (!scratch) return -1;
  return write_read_back(b, offset, data, len, scratch.get());
}

// Only a bridge holds a cartridge; an image file has no bridge to ask.
int backend_holds_cartridge(const Backend* b) {
  return b != nullptr && b->bridge_info != nullptr ? 1 : 0;
}

int backend_reaches(Backend* b, uint32_t len) {
  if (backend_holds_cartridge(b) == 0 || len == 0) return 0;
  uint8_t last = 0;
  // For len 8192 this reads address 8191; the zero check above keeps len - 1 from wrapping to
  // 0xFFFFFFFF.
  return backend_read(b, len - 1, &last, 1) == 0 ? 0 : -1;
}
