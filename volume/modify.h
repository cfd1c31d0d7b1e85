// Metadata-only changes: removal and directories.
#pragma once

#include "volume/volume.h"

int vol_remove(Volume* vol, const char* path);
int vol_mkdir(Volume* vol, const char* path);
int vol_rmdir(Volume* vol, const char* path);
