// CRC-32 of frame payloads (reflected polynomial 0xEDB88320).
#pragma once

#include <cstddef>
#include <cstdint>

/// CRC-32 of len bytes; 0 for an empty range.
uint32_t crc32(const uint8_t* data, size_t len);
