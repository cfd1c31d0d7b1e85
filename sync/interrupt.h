// What a terminating signal undoes before it ends the run: SIGINT, SIGTERM
// and SIGHUP erase the progress line, then end the program by the same
// signal, as it would have ended without it. A pull's scratch folder is not
// removed here: the next pull removes one that is left over.
#pragma once

/// Catches the three signals from now on, each whose action is still the
/// default (an ignored one stays ignored). Safe to repeat.
void sync_interrupt_catch();
/// Arms the bytes the catcher writes to standard error; null disarms. They
/// must stay valid while armed.
void sync_interrupt_erase_with(const char* bytes);
