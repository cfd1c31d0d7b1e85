/*
 * Turns stored names into file names and back, accepting a shown name only when encoding its
 * decoded bytes gives the same text again, so that no stored name has two spellings.
 */
#include "mount/name.h"

#include <cerrno>
#include <cstring>

#include "volume/lookup.h"

namespace {

// Uppercase digits give -1 too, so "\x2f" is read as an escape and "\x2F" is refused.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

ShownName mount_shown_name(const char* stored) {
  ShownName out{};
  if (std::strcmp(stored, ".") == 0 || std::strcmp(stored, "..") == 0) {
    std::strcpy(out.text, stored[1] == '\0' ? "\\x2e" : "\\x2e\\x2e");
    return out;
  }
  // The printable form writes a slash as it is; no escape holds one.
  const PrintableName printable = vol_printable_name(stored);
  size_t at = 0;
  for (const char* p = printable.text; *p != '\0'; ++p) {
    if (*p == '/') {
      std::memcpy(out.text + at, "\\x2f", 4);
      at += 4;
    } else {
      out.text[at++] = *p;
    }
  }
  out.text[at] = '\0';
  return out;
}

bool mount_stored_name(std::string_view shown, char (&out)[NAME_BYTES]) {
  char name[NAME_BYTES] = {};
  size_t len = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    // Checked before the write below, so name never takes more than NAME_SHOWN_MAX bytes.
    if (len == NAME_SHOWN_MAX) return false;
    char c = shown[i];
    if (c == '\\') {
      if (i + 3 >= shown.size()) return false;
      if (shown[i + 1] != 'x') return false;
      const int hi = hex_digit(shown[i + 2]);
      const int lo = hex_digit(shown[i + 3]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 3;
    }
    if (c == '\0') return false;
    name[len++] = c;
  }
  // An escape that was not needed fails here: "\x41" decodes to "A", which shows as "A". So does a
  // bare ".", which shows as "\x2e".
  if (len == 0 || shown != mount_shown_name(name).text) return false;
  std::memcpy(out, name, NAME_BYTES);
  return true;
}

int mount_new_name_check(std::string_view shown) {
  char name[NAME_BYTES] = {};
  if (!mount_stored_name(shown, name)) return shown.size() > LEAF_MAX ? -ENAMETOOLONG : -EINVAL;
  const std::string_view stored(name);
  if (stored.size() > LEAF_MAX) return -ENAMETOOLONG;
  // The escaped "\x2e" passes the round trip and decodes to ".", so the dot names are refused
  // here.
  if (stored == "." || stored == ".." || !vol_leaf_valid(stored)) return -EINVAL;
  return 0;
}
