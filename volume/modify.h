// Metadata-only changes: removal and directories.
#pragma once

#include "volume/volume.h"

int vol_remove(Volume* vol, const char* path);
int vol_mkdir(Volume* vol, const char* path);
int vol_rmdir(Volume* vol, const char* path);

/// The rm, mkdir and rmdir commands; word selects the operation.
int cmd_modify(Backend* b, const char* word, const char* path);
