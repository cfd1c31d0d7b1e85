/*
 * Builds printable text byte by byte, keeping plain ASCII and sending the rest through
 * escape_byte. Escaping the backslash too keeps a literal "\x0a" distinct from an escaped newline.
 */
#include "sync/escape.h"

namespace {

void escape_byte(unsigned char c, std::string* out) {
  // Newline, 0x0A, has the halves 0 and 10 and becomes "\x0a".
  static constexpr char HEX[] = "0123456789abcdef";
  *out += '\\';
  *out += 'x';
  *out += HEX[c >> 4];
  *out += HEX[c & 0x0F];
}

}  // namespace

std::string sync_escaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      out += ch;
    } else {
      escape_byte(c, &out);
    }
  }
  return out;
}

std::string sync_shown_name(std::string_view stored) {
  // Plain dots pass the loop below unchanged, so these two names are handled first.
  if (stored == ".") return "\\x2e";
  if (stored == "..") return "\\x2e\\x2e";
  std::string out;
  for (const char ch : stored) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '\\' && c != '/') {
      out += ch;
    } else {
      escape_byte(c, &out);
    }
  }
  return out;
}
