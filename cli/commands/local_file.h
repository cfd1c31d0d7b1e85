// Whole local files in and out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backend/backend.h"

/// Largest local file any caller accepts (raw-write's limit); a longer
/// input is read only to one byte past it, for the caller to refuse.
constexpr size_t LOCAL_FILE_MAX = 65536;

/// Reads path from its start to its end of file, whatever its kind, but no
/// more than LOCAL_FILE_MAX + 1 bytes. 0, or -1 after its message with *out
/// untouched.
int read_local_file(const char* path, std::vector<uint8_t>* out);
/// Replaces the regular file path whole or not at all (temporary file in
/// the same folder, fsync, rename, fsync of the folder); creates it when
/// missing; writes a device or FIFO directly. 0, or -1 after its message,
/// with an existing regular file left as it was. SIGINT, SIGTERM or SIGHUP
/// in the middle removes the temporary file before it ends the program.
int write_local_file(const char* path, const uint8_t* data, size_t len);
/// 0 when path does not name the image file that b has open (through any
/// link); -1 after its message when it does, so nothing may write it.
int local_file_not_image(const Backend* b, const char* path);
