// Arbitrary argument vectors through the option scan, and every argument
// through the SIZE_KIB parser. Nothing is opened: the scan only chooses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands/size.h"
#include "cli/options.h"

namespace {

// An input is the arguments after the program name, each ended by a zero
// byte (the last one may lack it).
constexpr size_t MAX_ARGS = 64;
const char* const DEFAULT_DEVICE = "/dev/ttyACM0";

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_option(const char* arg) { return arg[0] == '-' && arg[1] == '-'; }

bool points_into(const char* p, const std::vector<char*>& argv) {
  for (const char* a : argv) {
    if (a == p) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size && args.size() < MAX_ARGS; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty() && args.size() < MAX_ARGS) args.push_back(current);

  std::string program = "quivet";
  std::vector<char*> argv = {program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  const std::vector<char*> given(argv.begin(), argv.end() - 1);

  RunOptions opts{};
  opts.device = DEFAULT_DEVICE;
  const ScanResult r = cli_scan_options(argc, argv.data(), &opts);
  check(r == SCAN_RUN || r == SCAN_HELP || r == SCAN_USAGE);
  check(opts.device == DEFAULT_DEVICE || points_into(opts.device, given));
  check(opts.image == nullptr || points_into(opts.image, given));
  if (r == SCAN_RUN) {
    check(opts.command >= 1 && opts.command < argc && !is_option(argv[opts.command]));
    // Every argument before the command word is an option or an option's value.
    for (int i = 1; i < opts.command; i += 2) {
      check(std::strcmp(argv[i], "--device") == 0 || std::strcmp(argv[i], "--image") == 0);
    }
  }
  if (r == SCAN_HELP) {
    bool seen = false;
    for (int i = 1; i < argc && !seen; ++i) seen = std::strcmp(argv[i], "--help") == 0;
    check(seen);
  }

  for (int i = 1; i < argc; ++i) {
    uint32_t kib = 12345;
    const int ok = parse_size_kib(argv[i], &kib);
    if (ok == 0) {
      check(kib == 8 || kib == 10 || kib == 16 || kib == 32 || kib == 64);
    } else {
      check(ok == -1 && kib == 12345);
    }
  }
  return 0;
}
