// Image-file backend: a raw byte copy of a cartridge, file offset = media address.
#pragma once

#include "backend/backend.h"

/// Opens path "r+b", or "w+b" when that fails and create is set.
/// Fills *b on success (0); leaves it untouched on failure (-1).
int image_open(Backend* b, const char* path, int create);

int image_read(void* state, uint32_t offset, uint8_t* buf, size_t len);
int image_write(void* state, uint32_t offset, const uint8_t* data, size_t len);
/// Flushes the stream, then fsyncs its descriptor.
int image_sync(void* state);
void image_close(void* state);
