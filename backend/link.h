// The state of one open bridge connection, and the exchange that uses it.
#pragma once

#include <termios.h>

#include <cstdint>

#include "backend/backend.h"

/// One open bridge: its line, its request counter and what it told us.
struct BridgeLink {
  int fd;
  uint32_t sequence;      // number of the last request sent; 0 when new, or
                          // where an earlier link of this program ended
  uint32_t max_transfer;  // largest payload of one exchange
  uint32_t firmware;      // major bits 16-23, minor 8-15, patch 0-7
  uint32_t capabilities;  // passed on without interpretation
  char* path;             // heap copy of the device path
  const Backend* record;  // the record the open filled, whose diag takes the
                          // messages; null until then (standard error)
  int restore_line = 0;   // 1: put saved_line back on the line when it closes
  termios saved_line{};   // the line's settings before this run configured it
};

/// One request/response exchange: 0, -1 on transport or frame failure, or
/// the negated bridge status. The response payload lands in response, which
/// holds at least capacity bytes; its length goes to *out_len when given.
int bridge_transact(BridgeLink* link, uint8_t command, uint32_t address, const uint8_t* payload,
                    uint32_t payload_len, uint8_t* response, uint32_t capacity,
                    uint32_t* out_len);
