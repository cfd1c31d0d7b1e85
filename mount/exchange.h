// The folder's record of its exchanges with the medium: a Backend that
// passes every operation to the medium's own and notes when the last one
// ended and whether it failed. The volume is mounted over it, so no
// exchange goes unrecorded.
#pragma once

#include <ctime>

#include "backend/backend.h"

struct Exchanges {
  Backend* medium;   // the opened medium; its state is null while it is closed
  timespec last;     // when the last exchange ended (monotonic clock)
  bool failed;       // the last exchange failed
};

/// A Backend over ex->medium that records each read, write and sync in *ex;
/// cartridge says whether the medium is a bridge's cartridge (a medium of
/// fixed size) even while it is closed. Its close does nothing: the medium
/// is closed on its own.
Backend mount_exchanges_backend(Exchanges* ex, bool cartridge);
/// Notes an exchange that ended now (an open, a mount of its own).
void mount_exchanges_note(Exchanges* ex, bool ok);
/// Nanoseconds since the last exchange ended.
long long mount_exchanges_age_ns(const Exchanges* ex);
