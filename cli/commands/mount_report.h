// Mounting for a command handler: the one message a failed mount prints.
#pragma once

#include "volume/volume.h"

/// vol_mount that prints "quivet: <message>" on failure.
int mount_or_report(Volume* vol, Backend* b);
