// Backend messages on their way to the record's diag.
#pragma once

#include "backend/backend.h"

/// Formats one message and hands it to b's diag; to standard error when b is
/// null (not open yet) or its diag is null. Lines of any length are whole.
void backend_diagf(const Backend* b, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// The program whose name starts the openers' own messages: "quivet" unless
/// a front end sets its own (it must outlive every opener call).
const char* backend_program();
void backend_set_program(const char* name);
