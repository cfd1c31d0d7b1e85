/*
 * Carries out one exchange in lockstep: a request header, the payload for a write, then the
 * response header and its payload. Each check comes before the step that relies on it, and the
 * first failure ends the exchange without a retry.
 */
#include "backend/crc32.h"
#include "backend/diag.h"
#include "backend/frame.h"
#include "backend/link.h"
#include "backend/serial.h"

int bridge_transact(BridgeLink* link, uint8_t command, uint32_t address, const uint8_t* payload,
                    uint32_t payload_len, uint8_t* response, uint32_t capacity,
                    uint32_t* out_len) {
  // Counted before anything is sent, so a failed request uses up its number and a late answer to
  // it does not match the next one.
  link->sequence += 1;
  const uint32_t sequence = link->sequence;

  FrameHeader req{};
  for (size_t i = 0; i < 4; ++i) req.magic[i] = FRAME_MAGIC_REQUEST[i];
  req.version = FRAME_VERSION;
  req.command = command;
  req.sequence = sequence;
  req.address = address;
  req.length = payload_len;
  req.crc = payload_len != 0 ? crc32(payload, payload_len) : 0;
  // A read sends no payload; its length field asks for capacity bytes instead.
  if (command == CMD_READ) {
    req.length = capacity;
    req.crc = 0;
  }
  const FrameBytes out = bridge_frame_encode(req);
  if (serial_write_full(link->fd, out.data(), out.size()) != 0) return -1;
  if (command == CMD_WRITE && payload_len != 0 &&
      serial_write_full(link->fd, payload, payload_len) != 0) {
    return -1;
  }

  FrameBytes in{};
  if (serial_read_full(link->fd, in.data(), in.size()) != 0) return -1;
  const FrameHeader resp = bridge_frame_decode(in);
  if (!bridge_frame_magic_is(resp, FRAME_MAGIC_RESPONSE) || resp.version != FRAME_VERSION ||
      resp.command != command || resp.sequence != sequence) {
    backend_diagf(link->record, "%s: invalid response header from bridge\n", backend_program());
    return -1;
  }
  // Tested before the payload is read, so response cannot overflow; a capacity of 0 accepts only
  // an empty answer.
  if (resp.length > capacity) {
    backend_diagf(link->record, "%s: bridge response too large (%u bytes)\n", backend_program(),
                  resp.length);
    return -1;
  }
  if (resp.length != 0) {
    if (serial_read_full(link->fd, response, resp.length) != 0) return -1;
    if (crc32(response, resp.length) != resp.crc) {
      backend_diagf(link->record, "%s: CRC mismatch in bridge response\n", backend_program());
      return -1;
    }
  }
  // Set before the status is examined, so the caller gets the length even with a bridge error.
  if (out_len != nullptr) *out_len = resp.length;
  if (resp.status == 0) return 0;
  backend_diagf(link->record, "%s: bridge status %u for command 0x%02x\n", backend_program(),
                resp.status, static_cast<unsigned>(command));
  // Negated in unsigned arithmetic: status 5 becomes 0xFFFFFFFB, returned as -5.
  return static_cast<int>(0u - resp.status);
}
