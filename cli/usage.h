// The usage text.
#pragma once

#include <cstdio>

/// The whole usage text, 1247 bytes, ending in a newline.
extern const char USAGE_TEXT[];

/// Writes the usage text to stream.
void cli_print_usage(FILE* stream);
