// Little-endian field access for on-media and wire records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

/// Reads the u16 stored little-endian at p[at].
constexpr uint16_t le16_get(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}

/// Reads the u32 stored little-endian at p[at].
constexpr uint32_t le32_get(std::span<const uint8_t> p, size_t at) {
  return static_cast<uint32_t>(p[at]) | (static_cast<uint32_t>(p[at + 1]) << 8) |
         (static_cast<uint32_t>(p[at + 2]) << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

/// Stores v little-endian at p[at].
constexpr void le16_put(std::span<uint8_t> p, size_t at, uint16_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

/// Stores v little-endian at p[at].
constexpr void le32_put(std::span<uint8_t> p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
  p[at + 2] = static_cast<uint8_t>(v >> 16);
  p[at + 3] = static_cast<uint8_t>(v >> 24);
}
