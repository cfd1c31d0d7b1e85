// Stored names as they are shown on a terminal.
#pragma once

#include <cstddef>

/// Longest stored name that is shown: bytes 0 to 12 of a slot's name.
constexpr size_t NAME_SHOWN_MAX = 13;

/// A stored name made safe to print: every byte outside 0x20..0x7E, and the
/// backslash, becomes \xNN (two lower-case hex digits); the rest is kept.
struct PrintableName {
  char text[NAME_SHOWN_MAX * 4 + 1];
};

/// The printable form of name, which ends at its first zero byte or after
/// NAME_SHOWN_MAX bytes.
PrintableName vol_printable_name(const char* name);
