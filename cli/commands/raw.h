// The raw commands: a whole cartridge to or from a local file.
#pragma once

#include "backend/backend.h"

/// Dumps the cartridge; size_text may be null (the mounted size is used).
int cmd_raw_read(Backend* b, const char* file, const char* size_text);
/// Writes file from address 0 in verified 1024-byte chunks.
int cmd_raw_write(Backend* b, const char* file);
