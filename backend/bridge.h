// Bridge backend: a cartridge in the USB CDC bridge, reached by framed exchanges.
#pragma once

#include <termios.h>

#include "backend/backend.h"

/// Transport name of the bridge backend.
constexpr const char* BRIDGE_NAME = "USB CDC bridge";

/// The bridge's device node when none is named: "/dev/lx47-kvd" when it
/// exists, else "/dev/ttyACM0".
const char* bridge_default_device();

/// Opens and configures the serial node, identifies the bridge and fills *b.
/// 0 on success; -1 after printing its diagnostic, with *b untouched.
/// Once open, the link's protocol messages go through b->diag, which starts
/// as backend_diag_stderr; *b stays where it is until backend_close.
/// The link's first request, the identify exchange, carries 1.
int bridge_open(Backend* b, const char* path, int create);
/// bridge_open for a bridge opened again by the same program: the link's
/// requests go on from last_sequence, the number of the last request of the
/// link before (bridge_last_sequence), so the identify exchange carries
/// last_sequence + 1 (modulo 2^32). A late answer to a request of the old
/// link then never passes for one of the new link's.
int bridge_open_after(Backend* b, const char* path, uint32_t last_sequence);
/// The part of bridge_open after the line is open and configured: takes fd
/// (closed on failure), identifies the bridge and fills *b. 0 or -1.
int bridge_attach(Backend* b, int fd, const char* path);
/// bridge_attach for a terminal that was configured from the settings
/// *saved (null: none), which are put back whenever the line is released;
/// the first request carries last_sequence + 1.
int bridge_attach_line(Backend* b, int fd, const char* path, const termios* saved,
                       uint32_t last_sequence);

/// Reads len bytes at offset in exchanges of at most max_transfer bytes.
int bridge_read(void* link, uint32_t offset, uint8_t* buf, size_t len);
/// Writes len bytes at offset in exchanges of at most max_transfer bytes.
int bridge_write(void* link, uint32_t offset, const uint8_t* data, size_t len);
/// A write is complete when answered, so there is nothing to flush: 0.
int bridge_sync(void* link);
/// The identity learned when the bridge was opened, without an exchange.
int bridge_get_info(void* link, BridgeInfo* out);
/// Asks the bridge for the cartridge controller's status byte.
int bridge_status(void* link, uint8_t* out);
/// Asks the bridge to reset the cartridge bus lines.
int bridge_reset(void* link);
/// The number of the last request sent on b's link, failed ones included;
/// 0 when b is not an open bridge. Read it before backend_close, which
/// ends the link.
uint32_t bridge_last_sequence(const Backend* b);
/// 1 when b is an open bridge whose line has hung up (the device went away),
/// seen without an exchange; 0 otherwise.
int bridge_hung_up(const Backend* b);
/// Puts the line's settings back as they were found, releases the line and
/// the link; sends nothing. Null does nothing.
void bridge_close(void* link);
