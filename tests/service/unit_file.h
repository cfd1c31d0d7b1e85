// A systemd unit file read as systemd reads it, for the tests that run a
// unit's own command lines: its settings, and each Exec line split into
// words with its specifiers filled in for one instance. Only what the units
// of this project use is understood; anything else is an error, so that a
// unit that grows past it fails the test instead of being run wrongly.
#pragma once

#include <string>
#include <vector>

/// One Key=Value line (continuation lines joined), in file order.
struct UnitSetting {
  std::string section;  // without the brackets
  std::string key;
  std::string value;
};

struct UnitFile {
  std::vector<UnitSetting> settings;
  std::string error;  // empty when the whole file was read
};

/// Reads the unit file at path.
UnitFile unit_file_read(const std::string& path);

/// The values of key in section, in order; an empty assignment clears the
/// ones before it, as in systemd.
std::vector<std::string> unit_values(const UnitFile& unit, const std::string& section,
                                     const std::string& key);

/// The values of the specifiers a user unit's instance fills in.
struct UnitInstance {
  std::string instance;   // %i: the instance as in the unit's name, escaped
  std::string unescaped;  // %I: the instance with its escaping undone
  std::string home;       // %h: the user's home folder
};

/// value with %i, %I, %h and %% filled in: true, or false with *error set
/// for any other specifier.
bool unit_expand(const std::string& value, const UnitInstance& in, std::string* out,
                 std::string* error);

/// An Exec line: the "-" prefix (a failure is ignored) and the command's
/// words, unquoted, unescaped and with their specifiers filled in.
struct UnitCommand {
  bool ignore_failure = false;
  std::vector<std::string> argv;
};

/// Splits and fills in an ExecStartPre=, ExecStart= or ExecStopPost= value:
/// true, or false with *error set (another prefix, an environment variable,
/// a quote left open, an escape or specifier not understood).
bool unit_command(const std::string& value, const UnitInstance& in, UnitCommand* out,
                  std::string* error);

/// A time span such as "60", "90s", "2min" or "1min 30s" in milliseconds,
/// or -1 when it is not one.
long unit_timespan_ms(const std::string& value);
