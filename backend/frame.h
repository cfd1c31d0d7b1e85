// The bridge's frame header and command codes, and their wire encoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// Request codes understood by the bridge.
constexpr uint8_t CMD_IDENTIFY = 0x02;
constexpr uint8_t CMD_READ = 0x10;
constexpr uint8_t CMD_WRITE = 0x11;
constexpr uint8_t CMD_STATUS = 0x12;
constexpr uint8_t CMD_RESET = 0x13;

/// The only frame version there is.
constexpr uint8_t FRAME_VERSION = 1;
/// Bytes of a header on the wire.
constexpr size_t FRAME_HEADER_SIZE = 28;
/// Largest payload a bridge may announce in its identify record.
constexpr uint32_t FRAME_PAYLOAD_MAX = 1024;

/// Magic of a request ("KVDQ") and of a response ("KVDR"), first byte first.
constexpr std::array<uint8_t, 4> FRAME_MAGIC_REQUEST = {'K', 'V', 'D', 'Q'};
constexpr std::array<uint8_t, 4> FRAME_MAGIC_RESPONSE = {'K', 'V', 'D', 'R'};

/// One frame header, the same shape in both directions; payload follows it.
struct FrameHeader {
  uint8_t magic[4];
  uint8_t version;
  uint8_t command;
  uint16_t reserved;
  uint32_t sequence;
  uint32_t status;
  uint32_t address;
  uint32_t length;
  uint32_t crc;
};

static_assert(offsetof(FrameHeader, magic) == 0);
static_assert(offsetof(FrameHeader, version) == 4);
static_assert(offsetof(FrameHeader, command) == 5);
static_assert(offsetof(FrameHeader, reserved) == 6);
static_assert(offsetof(FrameHeader, sequence) == 8);
static_assert(offsetof(FrameHeader, status) == 12);
static_assert(offsetof(FrameHeader, address) == 16);
static_assert(offsetof(FrameHeader, length) == 20);
static_assert(offsetof(FrameHeader, crc) == 24);
static_assert(sizeof(FrameHeader) == FRAME_HEADER_SIZE);

/// The wire bytes of a header.
using FrameBytes = std::array<uint8_t, FRAME_HEADER_SIZE>;

/// Encodes h field by field, little-endian, at the offsets of the record.
FrameBytes bridge_frame_encode(const FrameHeader& h);
/// Decodes the 28 wire bytes into a header.
FrameHeader bridge_frame_decode(const FrameBytes& bytes);
/// True when the header's magic is the given one.
bool bridge_frame_magic_is(const FrameHeader& h, const std::array<uint8_t, 4>& magic);
