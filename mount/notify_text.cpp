#include "mount/notify_text.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// The length of the valid UTF-8 sequence at s (n bytes left), or 0. Valid
// as the bus takes it: shortest form, no surrogates, no noncharacters.
size_t utf8_sequence(const unsigned char* s, size_t n) {
  if (s[0] < 0x80) return 1;
  size_t len = 0;
  uint32_t c = 0;
  if ((s[0] & 0xE0) == 0xC0) {
    len = 2;
    c = s[0] & 0x1F;
  } else if ((s[0] & 0xF0) == 0xE0) {
    len = 3;
    c = s[0] & 0x0F;
  } else if ((s[0] & 0xF8) == 0xF0) {
    len = 4;
    c = s[0] & 0x07;
  } else {
    return 0;
  }
  if (len > n) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  constexpr uint32_t SHORTEST[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < SHORTEST[len] || c >= 0x110000) return 0;
  if ((c & 0xFFFFF800) == 0xD800) return 0;
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return 0;
  return len;
}

}  // namespace

// Copies src into dst (cap bytes, terminator included), cut where it does
// not fit, and never inside a UTF-8 sequence.
void mount_text_copy(char* dst, size_t cap, const char* src) {
  size_t len = std::strlen(src);
  if (len >= cap) {
    len = cap - 1;
    while (len > 0 && (static_cast<unsigned char>(src[len]) & 0xC0) == 0x80) --len;
  }
  std::memcpy(dst, src, len);
  dst[len] = '\0';
}

// src made fit for the bus into dst (at most five bytes for each of src): every byte that is no
// valid UTF-8 becomes U+FFFD; with markup, the characters markup reads are
// escaped.
void mount_text_for_bus(char* dst, const char* src, bool markup) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  size_t left = std::strlen(src);
  size_t out = 0;
  while (left > 0) {
    const size_t len = utf8_sequence(s, left);
    std::string_view piece;
    if (len == 0) {
      piece = "\xEF\xBF\xBD";
    } else if (markup && *s == '&') {
      piece = "&amp;";
    } else if (markup && *s == '<') {
      piece = "&lt;";
    } else if (markup && *s == '>') {
      piece = "&gt;";
    } else {
      piece = std::string_view(reinterpret_cast<const char*>(s), len);
    }
    std::memcpy(dst + out, piece.data(), piece.size());
    out += piece.size();
    const size_t used = len == 0 ? 1 : len;
    s += used;
    left -= used;
  }
  dst[out] = '\0';
}

bool mount_text_needs_escape(const char* s) { return std::strpbrk(s, "&<>") != nullptr; }

