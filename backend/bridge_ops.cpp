/*
 * Carries out the Backend operations of a bridge as bridge_transact exchanges on the BridgeLink
 * behind state. Reads and writes are cut into chunks of at most max_transfer bytes, and the length
 * of each answer must fit the command: the whole chunk for a read, one byte for status, none for a
 * write or reset. The queries that take a Backend look at the link without an exchange, and
 * bridge_close ends its life.
 */
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "backend/link.h"

int bridge_read(void* state, uint32_t offset, uint8_t* buf, size_t len) {
  auto* link = static_cast<BridgeLink*>(state);
  if (link == nullptr && len != 0) return -1;
  while (len > 0) {
    // With max_transfer 1024, a len of 2500 goes out as 1024, 1024 and 452 bytes.
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(link->max_transfer, len));
    uint32_t got = 0;
    if (bridge_transact(link, CMD_READ, offset, nullptr, 0, buf, chunk, &got) != 0 ||
        got != chunk) {
      return -1;
    }
    // Counted per finished chunk: when a later one fails, the earlier bytes are already in buf and
    // reported.
    backend_moved(link->record, chunk);
    offset += chunk;
    buf += chunk;
    len -= chunk;
  }
  return 0;
}

int bridge_write(void* state, uint32_t offset, const uint8_t* data, size_t len) {
  auto* link = static_cast<BridgeLink*>(state);
  if (link == nullptr && len != 0) return -1;
  while (len > 0) {
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(link->max_transfer, len));
    // A write answer carries no payload, so this byte is only a place to receive into, and a got
    // other than 0 is a failure.
    uint8_t scratch = 0;
    uint32_t got = 0;
    if (bridge_transact(link, CMD_WRITE, offset, data, chunk, &scratch, 1, &got) != 0 ||
        got != 0) {
      return -1;
    }
    backend_moved(link->record, chunk);
    offset += chunk;
    data += chunk;
    len -= chunk;
  }
  return 0;
}

int bridge_sync(void* /*state*/) { return 0; }

// Protocol is given as the constant 1 because opening refuses every other version.
int bridge_get_info(void* state, BridgeInfo* out) {
  const auto* link = static_cast<const BridgeLink*>(state);
  if (link == nullptr || out == nullptr) return -1;
  *out = BridgeInfo{1, link->max_transfer, link->firmware, link->capabilities};
  return 0;
}

int bridge_status(void* state, uint8_t* out) {
  auto* link = static_cast<BridgeLink*>(state);
  if (link == nullptr || out == nullptr) return -1;
  uint32_t got = 0;
  if (bridge_transact(link, CMD_STATUS, 0, nullptr, 0, out, 1, &got) != 0) return -1;
  return got == 1 ? 0 : -1;
}

int bridge_reset(void* state) {
  auto* link = static_cast<BridgeLink*>(state);
  if (link == nullptr) return -1;
  uint8_t scratch = 0;
  uint32_t got = 0;
  if (bridge_transact(link, CMD_RESET, 0, nullptr, 0, &scratch, 1, &got) != 0) return -1;
  return got == 0 ? 0 : -1;
}

uint32_t bridge_last_sequence(const Backend* b) {
  // The close slot identifies the backend: only when it is bridge_close may state be cast to a
  // BridgeLink.
  if (b == nullptr || b->close != bridge_close || b->state == nullptr) return 0;
  return static_cast<const BridgeLink*>(b->state)->sequence;
}

int bridge_hung_up(const Backend* b) {
  if (b == nullptr || b->close != bridge_close || b->state == nullptr) return 0;
  pollfd p{static_cast<const BridgeLink*>(b->state)->fd, POLLIN, 0};
  // A timeout of 0 makes poll return at once; if poll itself fails, the line counts as not hung
  // up.
  if (poll(&p, 1, 0) < 0) return 0;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}

void bridge_close(void* state) {
  auto* link = static_cast<BridgeLink*>(state);
  if (link == nullptr) return;
  if (link->fd >= 0) {
    // A terminal is left as it was found, not in raw mode.
    if (link->restore_line != 0) tcsetattr(link->fd, TCSANOW, &link->saved_line);
    close(link->fd);
  }
  std::free(link->path);
  delete link;
}
