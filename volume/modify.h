// Metadata-only changes: removal and directories.
#pragma once

#include "volume/volume.h"

int vol_remove(Volume* vol, const char* path);
int vol_mkdir(Volume* vol, const char* path);
int vol_rmdir(Volume* vol, const char* path);
/// Removes the file or empty directory of one slot of the active copy,
/// whatever its stored name: VOL_OK, VOL_ERR_INVALID, VOL_ERR_NOT_FOUND (a free
/// slot) or VOL_ERR_NOT_EMPTY.
int vol_remove_entry(Volume* vol, int slot);
