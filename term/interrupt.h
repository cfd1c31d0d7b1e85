// What a terminating signal undoes before it ends the run. SIGINT, SIGTERM
// and SIGHUP erase the progress line and remove the temporary file of a
// local file being replaced, then end the program by the same signal, as
// it would have ended without either.
#pragma once

#include <signal.h>

/// Catches the three signals from now on, each one whose action is still
/// the default (an ignored one stays ignored). The catcher writes the armed
/// erase and removes the armed file, with write(2) and unlink(2) alone, puts
/// the signal's default action back and raises the signal again. Safe to
/// repeat.
void interrupt_catch();
/// Arms the bytes that take the progress line off the terminal, written to
/// standard error by the catcher; null disarms. The bytes must stay valid
/// while armed.
void interrupt_erase_with(const char* bytes);
/// Arms the temporary file the catcher removes (the path is copied); null
/// disarms. 0, or -1 when the path is too long to keep. Called while an
/// InterruptHold holds the signals, in one stretch with the file's creation,
/// or with its rename or removal, so that the file exists exactly while it
/// is armed.
int interrupt_remove_file(const char* path);

/// Holds the three signals back for its lifetime; one that came meanwhile
/// is delivered at its end.
class InterruptHold {
 public:
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

 private:
  sigset_t old_;
  bool held_;
};
