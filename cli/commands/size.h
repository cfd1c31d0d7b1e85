// The SIZE_KIB operand.
#pragma once

#include <cstdint>

/// Accepts 8, 10, 16, 32 or 64 in decimal, hex after "0x" or octal after
/// "0", with optional leading space and "+"; never a "0b" prefix. 0 or -1.
int parse_size_kib(const char* text, uint32_t* out_kib);
