/*
 * Converts a frame header between its struct and its 28 wire bytes, placing each field at its
 * struct offset and fixing the byte order, so the host's own order does not matter.
 */
#include "backend/frame.h"

#include "common/le.h"

FrameBytes bridge_frame_encode(const FrameHeader& h) {
  FrameBytes out{};
  for (size_t i = 0; i < 4; ++i) out[i] = h.magic[i];
  out[offsetof(FrameHeader, version)] = h.version;
  out[offsetof(FrameHeader, command)] = h.command;
  le16_put(out, offsetof(FrameHeader, reserved), h.reserved);
  // Sequence 0x01020304 becomes the bytes 04 03 02 01 at offsets 8 to 11.
  le32_put(out, offsetof(FrameHeader, sequence), h.sequence);
  le32_put(out, offsetof(FrameHeader, status), h.status);
  le32_put(out, offsetof(FrameHeader, address), h.address);
  le32_put(out, offsetof(FrameHeader, length), h.length);
  le32_put(out, offsetof(FrameHeader, crc), h.crc);
  return out;
}

// Only converts: magic, version and length are passed on unchecked.
FrameHeader bridge_frame_decode(const FrameBytes& bytes) {
  FrameHeader h{};
  for (size_t i = 0; i < 4; ++i) h.magic[i] = bytes[i];
  h.version = bytes[offsetof(FrameHeader, version)];
  h.command = bytes[offsetof(FrameHeader, command)];
  h.reserved = le16_get(bytes, offsetof(FrameHeader, reserved));
  h.sequence = le32_get(bytes, offsetof(FrameHeader, sequence));
  h.status = le32_get(bytes, offsetof(FrameHeader, status));
  h.address = le32_get(bytes, offsetof(FrameHeader, address));
  h.length = le32_get(bytes, offsetof(FrameHeader, length));
  h.crc = le32_get(bytes, offsetof(FrameHeader, crc));
  return h;
}

// All four bytes must match, since request and response magic differ only in the last one.
bool bridge_frame_magic_is(const FrameHeader& h, const std::array<uint8_t, 4>& magic) {
  for (size_t i = 0; i < 4; ++i) {
    if (h.magic[i] != magic[i]) return false;
  }
  return true;
}
