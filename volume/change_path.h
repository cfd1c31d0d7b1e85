// The changes named by path, as steps of a change set over its volume: each
// runs the checks of the one-path change in their order (the path walked
// before its leaf is examined), makes its one operation and commits the set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/change.h"

/// vol_put's steps, with the placement given.
int change_put_path(VolChange* c, const char* path, const uint8_t* data, size_t size,
                    VolPlace place);
/// vol_mkdir's steps.
int change_mkdir_path(VolChange* c, const char* path);
/// vol_rename_entry's steps.
int change_rename_path(VolChange* c, int slot, const char* to, unsigned flags);
/// The removal of one slot's entry, committed.
int change_remove_slot(VolChange* c, int slot);
