// Making an empty FTV2 volume.
#pragma once

#include <cstdint>

#include "backend/backend.h"

/// Bytes of zeros per write of the erase pass.
constexpr uint32_t FORMAT_CHUNK = 1024;

/// Erases size_kib KiB, writes both empty metadata copies, then the
/// superblock, then syncs. VOL_OK, VOL_ERR_INVALID (bad size, nothing written)
/// or VOL_ERR_IO.
int vol_format(Backend* b, uint32_t size_kib);
/// Bytes vol_format of size_kib KiB moves over the medium, writes and
/// read-backs together, for a front end that shows how far it is.
uint32_t vol_format_traffic(uint32_t size_kib);
