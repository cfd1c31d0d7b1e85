#include "cli/commands/size.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "volume/layout.h"

int parse_size_kib(const char* text, uint32_t* out_kib) {
  if (text == nullptr || out_kib == nullptr || *text == '\0') return -1;
  // strtoul negates a "-" text modulo 2^64, so "-18446744073709551608" would
  // come out as 8; no negative text names a size.
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') return -1;
  // Newer C libraries read "0b" as a binary prefix; the accepted texts must
  // not depend on which one the program runs with.
  if (*p == '+') ++p;
  if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) return -1;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0') return -1;
  if (v > UINT32_MAX || !vol_size_kib_valid(static_cast<uint32_t>(v))) return -1;
  *out_kib = static_cast<uint32_t>(v);
  return 0;
}
