/*
 * Runs three bridge queries through the backend wrappers and turns each return code into printed
 * text and an exit status. Results go to standard output, failures to standard error. A medium
 * without a bridge answers BACKEND_UNSUPPORTED: the information query accepts that as an answer
 * and returns 0, while status and reset count it as a failure and return 1.
 */
#include "cli/commands/diagnostics.h"

#include <cstdio>

namespace {

// A backend may have a null name, which must not reach a %s conversion.
const char* transport_name(const Backend* b) { return b->name != nullptr ? b->name : "unknown"; }

// The message of a failed status or reset: the first line when the medium
// has no bridge to ask, the second when the bridge failed. Always 1.
int bridge_only_failed(int rc, const char* unsupported, const char* failed) {
  std::fputs(rc == BACKEND_UNSUPPORTED ? unsupported : failed, stderr);
  return 1;
}

}  // namespace

int cli_bridge_info(Backend* b) {
  BridgeInfo info{};
  const int rc = backend_bridge_info(b, &info);
  if (rc == 0) {
    std::printf("transport:        %s\n", transport_name(b));
    std::printf("protocol:         %u\n", info.protocol);
    // One byte per part, from bit 16 down: 0x010203 prints as 1.2.3, and bits 24 to 31 are not
    // shown.
    std::printf("firmware:         %u.%u.%u\n", (info.firmware >> 16) & 0xFFu,
                (info.firmware >> 8) & 0xFFu, info.firmware & 0xFFu);
    std::printf("max transfer:     %u bytes\n", info.max_transfer);
    std::printf("capabilities:     0x%08x\n", info.capabilities);
    return 0;
  }
  if (rc == BACKEND_UNSUPPORTED) {
    std::printf("transport:        %s\n", transport_name(b));
    std::printf("bridge info:      not applicable to this backend\n");
    return 0;
  }
  std::fprintf(stderr, "quivet: cannot query bridge information\n");
  return 1;
}

int cli_status(Backend* b) {
  uint8_t status = 0;
  const int rc = backend_status(b, &status);
  if (rc == 0) {
    std::printf("KVD status:       0x%02x\n", static_cast<unsigned>(status));
    return 0;
  }
  return bridge_only_failed(rc, "quivet: status is only available on a hardware bridge\n",
                            "quivet: failed to read KVD controller status\n");
}

int cli_reset(Backend* b) {
  const int rc = backend_reset(b);
  if (rc == 0) {
    std::printf("KVD bus reset: OK\n");
    return 0;
  }
  return bridge_only_failed(rc, "quivet: reset is only available on a hardware bridge\n",
                            "quivet: bus reset failed\n");
}
