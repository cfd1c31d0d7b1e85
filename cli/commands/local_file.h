// Whole local files in and out.
#pragma once

#include <cstddef>
#include <cstdint>

/// Reads path whole into a new buffer (at least 1 byte; free with delete[]).
/// 0, or -1 with the outputs untouched.
int read_local_file(const char* path, uint8_t** out_buf, size_t* out_len);
/// Creates or truncates path and writes len bytes. 0 or -1.
int write_local_file(const char* path, const uint8_t* data, size_t len);
