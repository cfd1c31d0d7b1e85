// Texts made fit for a notification: cut to their room without splitting a
// character, and valid UTF-8 (and markup, where the service reads it), as
// the bus and the service take them.
#pragma once

#include <cstddef>

/// Copies src into dst (cap bytes, terminator included), cut where it does
/// not fit, and never inside a UTF-8 sequence.
void mount_text_copy(char* dst, size_t cap, const char* src);
/// src made fit for the bus into dst, which holds five bytes for each byte
/// of src and a terminator: every byte that is no valid UTF-8 becomes
/// U+FFFD; with markup, "&", "<" and ">" are escaped.
void mount_text_for_bus(char* dst, const char* src, bool markup);
/// Whether s holds a character that markup reads.
bool mount_text_needs_escape(const char* s);
