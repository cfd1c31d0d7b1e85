// Blocking byte transfer on the bridge's serial line, each piece awaited by poll.
#pragma once

#include <cstddef>
#include <cstdint>

/// How long one wait for the line may take before the transfer fails.
constexpr int SERIAL_TIMEOUT_MS = 5000;

/// Waits for events (POLLIN or POLLOUT) on fd: 0 ready, -1 timeout or failure.
int serial_wait(int fd, short events);
/// Reads exactly count bytes: 0, or -1 on timeout, failure or end of file.
int serial_read_full(int fd, uint8_t* buf, size_t count);
/// Writes all count bytes: 0, or -1 on timeout or failure.
int serial_write_full(int fd, const uint8_t* data, size_t count);
