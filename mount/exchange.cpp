/*
 * Wraps the medium's backend in a second one whose state is the Exchanges record, so that record
 * must outlive the wrapper. Reads, writes and syncs go on to ex->medium, and exchange_result
 * stamps the time and the failure flag before it hands their result back unchanged.
 */
#include "mount/exchange.h"

namespace {

Exchanges* exchanges_of(void* state) { return static_cast<Exchanges*>(state); }

int exchange_result(Exchanges* ex, int rc) {
  mount_exchanges_note(ex, rc == 0);
  return rc;
}

int exchange_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  Exchanges* ex = exchanges_of(state);
  return exchange_result(ex, backend_read(ex->medium, offset, buf, len));
}

int exchange_write(void* state, uint32_t offset, const uint8_t* data, size_t len) {
  Exchanges* ex = exchanges_of(state);
  return exchange_result(ex, backend_write(ex->medium, offset, data, len));
}

int exchange_sync(void* state) {
  Exchanges* ex = exchanges_of(state);
  return exchange_result(ex, backend_sync(ex->medium));
}

// Not noted: asking for the bridge's info leaves the last exchange's time and outcome as they
// were.
int exchange_bridge_info(void* state, BridgeInfo* out) {
  return backend_bridge_info(exchanges_of(state)->medium, out);
}

void exchange_close(void*) {}

}  // namespace

Backend mount_exchanges_backend(Exchanges* ex, bool cartridge) {
  Backend b{};
  b.state = ex;
  b.read = exchange_read;
  b.write = exchange_write;
  b.sync = exchange_sync;
  if (cartridge) b.bridge_info = exchange_bridge_info;
  b.close = exchange_close;
  b.name = "medium";
  return b;
}

void mount_exchanges_note(Exchanges* ex, bool ok) {
  clock_gettime(CLOCK_MONOTONIC, &ex->last);
  ex->failed = !ok;
}

long long mount_exchanges_age_ns(const Exchanges* ex) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000000000 - 800000000 =
  // 200000000.
  return (now.tv_sec - ex->last.tv_sec) * 1000000000LL + (now.tv_nsec - ex->last.tv_nsec);
}
