// The FTV2 commands. Each mounts (format apart), runs one volume operation,
// prints its outcome and returns the exit status, 0 or 1.
#pragma once

#include "backend/backend.h"

/// The info command.
int cmd_info(Backend* b);
/// The ls command; a null path lists "/".
int cmd_ls(Backend* b, const char* path);
/// The get command; local is null when none was given.
int cmd_get(Backend* b, const char* remote, const char* local);
/// The verify command.
int cmd_verify(Backend* b);
/// The put command.
int cmd_put(Backend* b, const char* local, const char* remote);
/// The rm, mkdir and rmdir commands; word selects the operation.
int cmd_modify(Backend* b, const char* word, const char* path);
/// The format command with its operand text.
int cmd_format(Backend* b, const char* size_text);
