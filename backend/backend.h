// The media-access seam: one record of operation slots per open cartridge.
#pragma once

#include <cstddef>
#include <cstdint>

/// What a bridge reports about itself (16 bytes on the wire, four u32).
struct BridgeInfo {
  uint32_t protocol;
  uint32_t max_transfer;
  uint32_t firmware;  // major bits 16-23, minor 8-15, patch 0-7
  uint32_t capabilities;
};

/// Answer of a bridge-only wrapper on a backend without that operation.
constexpr int BACKEND_UNSUPPORTED = -2;

/// Largest length backend_write_verified accepts (its read-back scratch).
constexpr size_t BACKEND_VERIFY_MAX = 512;

/// An open medium. All fields are null or zero while it is not open.
struct Backend {
  void* state;
  int (*read)(void* state, uint32_t offset, uint8_t* buf, size_t len);
  int (*write)(void* state, uint32_t offset, const uint8_t* data, size_t len);
  int (*sync)(void* state);
  int (*bridge_info)(void* state, BridgeInfo* out);
  int (*status)(void* state, uint8_t* out);
  int (*reset)(void* state);
  void (*close)(void* state);
  const char* name;
  // Takes each message the backend prints while open: the complete line,
  // the program's name (backend_program) and newline included. Null means
  // standard error.
  void (*diag)(const char* line);
  // Takes the payload bytes of each read or write exchange as it completes,
  // for a front end that shows how far a transfer is. Null: nobody counts.
  void (*moved)(size_t bytes);
};

/// The default diag: writes line to standard error unchanged.
void backend_diag_stderr(const char* line);

/// Hands bytes to b's moved hook when it has one.
void backend_moved(const Backend* b, size_t bytes);

/// Reads len bytes at offset; -1 when the record or slot is missing.
int backend_read(Backend* b, uint32_t offset, uint8_t* buf, size_t len);
/// Writes len bytes at offset; -1 when the record or slot is missing.
int backend_write(Backend* b, uint32_t offset, const uint8_t* data, size_t len);
/// Makes earlier writes durable; 0 when there is nothing to flush.
int backend_sync(Backend* b);
/// Bridge identity; BACKEND_UNSUPPORTED on other backends.
int backend_bridge_info(Backend* b, BridgeInfo* out);
/// Cartridge controller status byte; BACKEND_UNSUPPORTED on other backends.
int backend_status(Backend* b, uint8_t* out);
/// Resets the cartridge bus lines; BACKEND_UNSUPPORTED on other backends.
int backend_reset(Backend* b);
/// Releases the state (if any) and zeroes every field. Safe to repeat.
void backend_close(Backend* b);
/// Writes, reads back into a 512-byte scratch and compares: 0 or -1.
/// A len above BACKEND_VERIFY_MAX is refused with -1 before any write.
int backend_write_verified(Backend* b, uint32_t offset, const uint8_t* data, size_t len);
/// The same for any length, with a read-back scratch of len bytes on the
/// heap: one write and one read of the whole range. 0, or -1 (also when the
/// scratch cannot be had, before any write).
int backend_write_verified_long(Backend* b, uint32_t offset, const uint8_t* data, size_t len);
/// 1 when b reaches a cartridge in a bridge, which holds 8 KiB at least and
/// never grows; 0 for a medium that may be shorter and grows when written
/// (an image file).
int backend_holds_cartridge(const Backend* b);
/// Before a command writes len bytes from address 0: on a medium of fixed
/// size (a bridge's cartridge) reads its last byte, one exchange; 0 when it
/// is there, -1 when not. A medium that grows (an image file) is not read: 0.
int backend_reaches(Backend* b, uint32_t len);
