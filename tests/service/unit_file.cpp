/*
 * Turns a unit file's text into section, key and value triples, and an Exec value into an argument
 * list. unit_file_read stores the values as written, unit_values picks those of one key, and
 * unit_command or unit_timespan_ms then interprets a single value. unit_command splits into words
 * before unit_expand fills each one in, so an instance or home folder containing blanks stays
 * within one argument. No state is kept between calls, and failures come back as an error text or,
 * for time spans, as -1.
 */
#include "tests/service/unit_file.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

// A string of only blanks leaves b equal to e and gives an empty one. The casts matter because
// isspace is undefined for negative values, which a plain char may hold.
std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One word of an Exec line from *pos on: quotes removed and C escapes
// undone. False with *error set on a word not understood; *word is empty
// and *pos at the end when no word is left.
bool next_word(const std::string& s, size_t* pos, std::string* word, bool* found,
               std::string* error) {
  // Works on a copy of *pos, so a failed call leaves the caller's position unchanged.
  size_t i = *pos;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // *found is kept apart from the word's text because a quoted "" is a real, empty argument.
  word->clear();
  *found = i < s.size();
  // Holds the quote character now open, or 0. The other kind of quote is plain text inside it, and
  // quotes may open in mid-word: a"b c"d becomes the one word ab cd.
  char quote = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (quote == 0 && std::isspace(static_cast<unsigned char>(c))) break;
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        *error = "a backslash ends the line";
        return false;
      }
      // Escapes are undone inside quotes and outside alike, and an escaped blank does not end the
      // word. For \x41 the result is 4 * 16 + 1 = 65, the letter A; fewer than two hex digits is
      // an error.
      const char e = s[++i];
      if (e == '\\' || e == '"' || e == '\'' || e == ' ') {
        *word += e;
      } else if (e == 'n') {
        *word += '\n';
      } else if (e == 't') {
        *word += '\t';
      } else if (e == 'x' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
                 hex_digit(s[i + 2]) >= 0) {
        *word += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
        i += 2;
      } else {
        *error = std::string("an escape the test does not know: \\") + e;
        return false;
      }
    } else {
      *word += c;
    }
  }
  if (quote != 0) {
    *error = "a quote is left open";
    return false;
  }
  *pos = i;
  return true;
}

}  // namespace

// On an error the settings read so far stay in the result, so a caller has to look at error before
// using them.
UnitFile unit_file_read(const std::string& path) {
  UnitFile unit;
  std::ifstream in(path);
  if (!in) {
    unit.error = "cannot read " + path;
    return unit;
  }
  std::string section;
  std::string pending;  // a line continued with a backslash
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = pending.empty() ? trim(raw) : pending + " " + trim(raw);
    pending.clear();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Tested after blanks are trimmed, so a backslash followed by spaces still continues the line.
    // The line is not empty here, which back() and front() rely on.
    if (line.back() == '\\') {
      line.pop_back();
      pending = line;
      continue;
    }
    if (line.front() == '[') {
      if (line.back() != ']') {
        unit.error = path + ":" + std::to_string(number) + ": a section header without ]";
        return unit;
      }
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Only the first = separates, so A=B=C gives the key A and the value B=C.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) {
      unit.error = path + ":" + std::to_string(number) + ": not Key=Value in a section: " + line;
      return unit;
    }
    // An empty value is stored too, since unit_values needs it to clear earlier ones.
    unit.settings.push_back({section, trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
  }
  if (!pending.empty()) unit.error = path + ": the last line is continued";
  return unit;
}

std::vector<std::string> unit_values(const UnitFile& unit, const std::string& section,
                                     const std::string& key) {
  std::vector<std::string> out;
  for (const UnitSetting& s : unit.settings) {
    if (s.section != section || s.key != key) continue;
    // The values a, b, empty, c give only c. A final empty value gives the same result as a key
    // that was never set.
    if (s.value.empty()) {
      out.clear();
    } else {
      out.push_back(s.value);
    }
  }
  return out;
}

// value and *out must be different strings, as *out is cleared first. Text filled in is not
// scanned again, so a % within the home folder stays as it is.
bool unit_expand(const std::string& value, const UnitInstance& in, std::string* out,
                 std::string* error) {
  out->clear();
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      *out += value[i];
      continue;
    }
    // A lone % at the end yields '\0', which falls to the default case and is refused.
    const char spec = i + 1 < value.size() ? value[++i] : '\0';
    switch (spec) {
      case 'i': *out += in.instance; break;
      case 'I': *out += in.unescaped; break;
      case 'h': *out += in.home; break;
      case '%': *out += '%'; break;
      default:
        *error = std::string("a specifier the test does not fill in: %") + spec;
        return false;
    }
  }
  return true;
}

bool unit_command(const std::string& value, const UnitInstance& in, UnitCommand* out,
                  std::string* error) {
  *out = UnitCommand{};
  size_t pos = 0;
  bool first = true;
  for (;;) {
    std::string word;
    bool found = false;
    if (!next_word(value, &pos, &word, &found, error)) return false;
    if (!found) break;
    if (first) {
      // The prefixes stand before the program's path, in its word.
      size_t p = 0;
      // With -/bin/x, p stops at 1, ignore_failure is set and /bin/x remains. A dash standing
      // alone as a word leaves nothing and is refused below.
      for (; p < word.size() && std::string_view("-@:+!").find(word[p]) != std::string::npos; ++p) {
        if (word[p] != '-') {
          *error = std::string("an Exec prefix the test does not know: ") + word[p];
          return false;
        }
        out->ignore_failure = true;
      }
      word.erase(0, p);
      if (word.empty() || word[0] != '/') {
        *error = "the program is not named by its absolute path: " + value;
        return false;
      }
      first = false;
    }
    // Checked before the specifiers are filled in, so a $ that comes from the instance or home
    // folder is passed on as text.
    if (word == ";" || word.find('$') != std::string::npos) {
      *error = "a command separator or environment variable the test does not expand: " + word;
      return false;
    }
    std::string filled;
    if (!unit_expand(word, in, &filled, error)) return false;
    out->argv.push_back(filled);
  }
  if (out->argv.empty()) {
    *error = "an empty command";
    return false;
  }
  return true;
}

// Adds up number and unit pairs: 1min 30s is 60000 + 30000 = 90000. A number without a unit counts
// as seconds, so 60 gives 60000.
long unit_timespan_ms(const std::string& value) {
  long total = 0;
  size_t i = 0;
  bool any = false;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ') ++i;
    if (i == value.size()) break;
    if (!std::isdigit(static_cast<unsigned char>(value[i]))) return -1;
    long n = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
      n = n * 10 + (value[i] - '0');
    }
    std::string unit;
    for (; i < value.size() && std::isalpha(static_cast<unsigned char>(value[i])); ++i) {
      unit += value[i];
    }
    if (unit.empty() || unit == "s" || unit == "sec") {
      total += n * 1000;
    } else if (unit == "min" || unit == "m") {
      total += n * 60000;
    } else if (unit == "ms" || unit == "msec") {
      total += n;
    } else {
      return -1;
    }
    any = true;
  }
  // A blank value is -1 rather than 0, which keeps it apart from a real span of 0.
  return any ? total : -1;
}
