// The bridge diagnostics, carried out by the front end through the wrappers.
#pragma once

#include "backend/backend.h"

int cli_bridge_info(Backend* b);
int cli_status(Backend* b);
int cli_reset(Backend* b);
