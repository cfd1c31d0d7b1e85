// What the folder's operations hand their callers: handles and listings.
#pragma once

#include <sys/stat.h>

#include <cstdint>

/// A handle: an open file's record, or a directory's id with DIR_HANDLE
/// set (user-space pointers never have that bit). 0 is no handle.
constexpr uint64_t DIR_HANDLE = uint64_t{1} << 63;

/// Takes one name of a listing with its number and type; false when the
/// caller's buffer is full.
using MountFill = bool (*)(void* ctx, const char* name, const struct stat* st);
