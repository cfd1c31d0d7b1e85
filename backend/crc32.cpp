/*
 * Computes CRC-32 one byte at a time from a 256-entry table built at compile time, two of whose
 * entries are checked by static_assert.
 */
#include "backend/crc32.h"

#include <array>

namespace {

constexpr uint32_t CRC32_POLY = 0xEDB88320u;  // reflected

// Entry i is the CRC register after shifting the byte i through it.
constexpr std::array<uint32_t, 256> crc32_make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ CRC32_POLY : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> CRC32_TABLE = crc32_make_table();
static_assert(CRC32_TABLE[1] == 0x77073096u && CRC32_TABLE[255] == 0x2D02EF8Du);

}  // namespace

uint32_t crc32(const uint8_t* data, size_t len) {
  // The register starts as all ones and is inverted at the end; for len 0 the two cancel to 0 and
  // data is not touched.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ data[i]) & 0xFFu];
  return crc ^ 0xFFFFFFFFu;
}
