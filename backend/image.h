// Image-file backend: a raw byte copy of a cartridge, file offset = media address.
#pragma once

#include "backend/backend.h"

/// Opens path "r+b", or creates it (never truncating) when that fails and
/// create is set, then locks it for this run alone. Fills *b on success (0);
/// leaves it untouched on failure (-1), also when another run holds the lock.
int image_open(Backend* b, const char* path, int create);
/// image_open for a run that only reads: an image this user may not write,
/// one on a read-only file system, an immutable or append-only one, or one
/// that a running program is loaded from, is opened read-only instead (and
/// locked the same way). Never creates.
int image_open_reading(Backend* b, const char* path);

/// 1 when path, through any link, names the image file that b has open;
/// 0 when it names another file or none, or b is not an open image.
int image_names(const Backend* b, const char* path);
/// Removes the image file again when this run created it and it is still
/// empty; called before the close of a run that failed. 1 when removed.
int image_discard_unused(const Backend* b);

int image_read(void* state, uint32_t offset, uint8_t* buf, size_t len);
int image_write(void* state, uint32_t offset, const uint8_t* data, size_t len);
/// Flushes the stream, then fsyncs its descriptor.
int image_sync(void* state);
void image_close(void* state);
