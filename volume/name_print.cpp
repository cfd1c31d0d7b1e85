/*
 * Escapes a stored name into a fixed buffer, which just holds the worst case: 13 bytes of four
 * characters each and the terminator, 53 in all.
 */
#include "volume/name_print.h"

PrintableName vol_printable_name(const char* name) {
  static constexpr char HEX[] = "0123456789abcdef";
  PrintableName out{};
  size_t at = 0;
  for (size_t i = 0; i < NAME_SHOWN_MAX && name[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c <= 0x7E && c != '\\') {
      out.text[at++] = static_cast<char>(c);
    } else {
      out.text[at++] = '\\';
      out.text[at++] = 'x';
      out.text[at++] = HEX[c >> 4];
      out.text[at++] = HEX[c & 0x0F];
    }
  }
  out.text[at] = '\0';
  return out;
}
