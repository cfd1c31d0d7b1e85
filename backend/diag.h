// Backend messages on their way to the record's diag.
#pragma once

#include "backend/backend.h"

/// Formats one message and hands it to b's diag; to standard error when b is
/// null (not open yet) or its diag is null. Lines of any length are whole.
void backend_diagf(const Backend* b, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// The program whose name starts every message of the backends, the openers'
/// and the bridge's exchanges alike: "quivet" unless a front end sets its
/// own once, before it opens anything (the name must outlive every call).
const char* backend_program();
void backend_set_program(const char* name);
