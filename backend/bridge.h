// Bridge backend: a cartridge in the USB CDC bridge, reached by framed exchanges.
#pragma once

#include "backend/backend.h"

/// Opens and configures the serial node, identifies the bridge and fills *b.
/// 0 on success; -1 after printing its diagnostic, with *b untouched.
int bridge_open(Backend* b, const char* path, int create);
