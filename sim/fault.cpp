/*
 * Turns the words of a fault script into SimFault entries and back through one table, so both
 * directions share a spelling. Parsing cuts the text from the right, first the request number,
 * then the value, and looks up what is left.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sim/bridge_sim.h"

namespace {

struct FaultWord {
  const char* word;
  SimFaultKind kind;
};

constexpr FaultWord FAULT_WORDS[] = {
    {"magic", SIM_FAULT_MAGIC},   {"version", SIM_FAULT_VERSION},
    {"command", SIM_FAULT_COMMAND}, {"sequence", SIM_FAULT_SEQUENCE},
    {"crc", SIM_FAULT_CRC},       {"status", SIM_FAULT_STATUS},
    {"status-payload", SIM_FAULT_STATUS_PAYLOAD},
    {"long", SIM_FAULT_LONG},     {"short", SIM_FAULT_SHORT},
    {"silent", SIM_FAULT_SILENT}, {"half", SIM_FAULT_HALF},
    {"drop", SIM_FAULT_DROP},
};

// A whole decimal or 0x-hex number that fits 32 bits.
int sim_parse_u32(std::string_view text, uint32_t* out) {
  // The length cap keeps the copy below inside buf with its last byte zero, which strtoull needs
  // because a string_view has no terminator.
  if (text.empty() || text.size() > 16 || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
    return -1;
  }
  char buf[17] = {};
  text.copy(buf, text.size());
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(buf, &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return -1;
  *out = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

int sim_fault_parse(const char* text, SimFault* out) {
  if (text == nullptr || out == nullptr) return -1;
  std::string_view rest(text);
  SimFault f{SIM_FAULT_MAGIC, 0, 0};
  // "status=4@7" gives request 7, then value 4, then the word "status"; "status@7=4" fails because
  // "7=4" is no number.
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    // Zero is refused because it stands for every request, which is written by leaving "@N" out.
    if (sim_parse_u32(rest.substr(at + 1), &f.request) != 0 || f.request == 0) return -1;
    rest = rest.substr(0, at);
  }
  const size_t eq = rest.find('=');
  if (eq != std::string_view::npos) {
    if (sim_parse_u32(rest.substr(eq + 1), &f.value) != 0) return -1;
    rest = rest.substr(0, eq);
  }
  for (const FaultWord& w : FAULT_WORDS) {
    if (rest == w.word) {
      f.kind = w.kind;
      *out = f;
      return 0;
    }
  }
  return -1;
}

const char* sim_fault_name(SimFaultKind kind) {
  for (const FaultWord& w : FAULT_WORDS) {
    if (w.kind == kind) return w.word;
  }
  return "?";
}
