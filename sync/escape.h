// Names as quivet-sync shows them in its lines.
#pragma once

#include <string>
#include <string_view>

/// A host path or name made safe to print: every byte outside 0x20..0x7E,
/// and the backslash, as \xNN (two lower-case hex digits).
std::string sync_escaped(std::string_view text);
/// A stored name as the folder shows it: escaped as above, and on top of
/// that a "/" as \x2f and the names "." and ".." as \x2e and \x2e\x2e.
std::string sync_shown_name(std::string_view stored);
