// The SIZE_KIB operand.
#pragma once

#include <cstdint>

/// Accepts 8, 10, 16, 32 or 64 in any strtoul base-0 spelling. 0 or -1.
int parse_size_kib(const char* text, uint32_t* out_kib);
