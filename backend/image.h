// Image-file backend: a raw byte copy of a cartridge, file offset = media address.
#pragma once

#include "backend/backend.h"

/// Opens path "r+b", or creates it (never truncating) when that fails and
/// create is set, then locks it for this run alone. Fills *b on success (0);
/// leaves it untouched on failure (-1), also when another run holds the lock.
int image_open(Backend* b, const char* path, int create);

int image_read(void* state, uint32_t offset, uint8_t* buf, size_t len);
int image_write(void* state, uint32_t offset, const uint8_t* data, size_t len);
/// Flushes the stream, then fsyncs its descriptor.
int image_sync(void* state);
void image_close(void* state);
