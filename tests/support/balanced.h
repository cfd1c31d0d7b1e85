// The folder's placement driven by path, for the tests of room and of the
// standby copy's clear: one change set of one put each, as the folder
// makes them, over a Volume or a held volume.
#pragma once

#include <cstddef>
#include <cstdint>

#include "volume/held.h"

/// Writes or replaces the file at path in one set with VOL_PLACE_BALANCED.
int balanced_put(Volume* vol, const char* path, const uint8_t* data, size_t size);
/// The same over a held volume, whose head follows the commit.
int balanced_put_held(VolHeld* held, const char* path, const uint8_t* data, size_t size);
/// Whether that put would find a slot and a run now: no exchange, nothing changes.
bool balanced_put_fits(const Volume* vol, const char* path, size_t size);
