/*
 * Serves reads, writes and syncs from a MemMedium and applies its fault plan on the way. Each call
 * first advances its counter, so failed calls use up a number too, and then meets the faults set
 * for that number. Once powered is false all three operations fail. With reorder set, writes
 * change bytes at once and also queue in pending until a successful sync, from which
 * mem_after_power_loss rebuilds what survived.
 */
#include "tests/support/mem_backend.h"

#include <algorithm>

namespace {

bool in_range(const MemMedium* m, uint32_t offset, size_t len) {
  // Added in 64 bits, as an offset near the 32-bit limit could otherwise wrap round to a small sum
  // and pass.
  return static_cast<uint64_t>(offset) + len <= m->bytes.size();
}

int mem_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  auto* m = static_cast<MemMedium*>(state);
  ++m->reads;
  m->read_lens.push_back(len);
  if (!m->powered || m->reads == m->fail_read || !in_range(m, offset, len)) return -1;
  std::copy_n(m->bytes.begin() + offset, len, buf);
  if (m->reads == m->corrupt_read && len > 0) {
    const size_t at = std::min(m->corrupt_byte, len - 1);
    buf[at] = static_cast<uint8_t>(~buf[at]);
  }
  m->bytes_read += len;
  return 0;
}

int mem_write(void* state, uint32_t offset, const uint8_t* data, size_t len) {
  auto* m = static_cast<MemMedium*>(state);
  ++m->writes;
  m->write_log.push_back(MemWrite{offset, len, m->syncs, std::vector<uint8_t>(data, data + len)});
  // Comes before the power check so that the cut write itself already fails.
  if (m->writes == m->cut_write) m->powered = false;
  if (!m->powered || m->writes == m->fail_write) return -1;
  const uint64_t end = static_cast<uint64_t>(offset) + len;
  if (end > m->bytes.size()) {
    if (!m->extend_on_write) return -1;
    m->bytes.resize(end, 0);
  }
  if (std::find(m->drop_writes.begin(), m->drop_writes.end(), m->writes) != m->drop_writes.end()) {
    m->write_log.back().dropped = true;
    return 0;
  }
  size_t keep = len;
  if (m->writes == m->tear_write) {
    keep = std::min(len, m->tear_keep);
    m->powered = false;
  }
  if (m->reorder) {
    // The first write since a sync saves the content before it is stored; later ones must not, or
    // durable would include unsynced data.
    if (m->pending.empty()) m->durable = m->bytes;
    m->pending.push_back(MemPending{offset, std::vector<uint8_t>(data, data + keep)});
  }
  std::copy_n(data, keep, m->bytes.begin() + offset);
  m->bytes_written += keep;
  return keep == len ? 0 : -1;
}

int mem_sync(void* state) {
  auto* m = static_cast<MemMedium*>(state);
  ++m->syncs;
  if (!m->powered || m->syncs == m->fail_sync) return -1;
  // Reached only on success: after a failed sync the writes stay pending and may still be lost.
  m->pending.clear();
  return 0;
}

void mem_close(void*) {}

}  // namespace

Backend mem_backend(MemMedium* m) {
  return Backend{m, mem_read, mem_write, mem_sync, nullptr, nullptr, nullptr, mem_close, "memory", nullptr, nullptr};
}

std::vector<uint8_t> mem_after_power_loss(const MemMedium& m, const std::vector<bool>& lands) {
  if (m.pending.empty()) return m.bytes;
  std::vector<uint8_t> out = m.durable;
  // Writes beyond the end of lands count as not landed.
  for (size_t i = 0; i < m.pending.size() && i < lands.size(); ++i) {
    if (!lands[i]) continue;
    const MemPending& w = m.pending[i];
    if (out.size() < w.offset + w.data.size()) out.resize(w.offset + w.data.size(), 0);
    std::copy(w.data.begin(), w.data.end(), out.begin() + w.offset);
  }
  return out;
}
