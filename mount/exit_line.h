// The line that a signal ending the folder in the foreground writes the
// moment it arrives: how many files are still to commit before the program
// exits (the commits may take seconds over the bridge). Each file's outcome
// follows as the commits log it.
#pragma once

#include "mount/fs.h"

/// Notes how many open files hold changes not yet on the medium, for a
/// signal to read: called after every operation.
void mount_exit_line_note(const MountFs* fs);
/// Takes SIGINT, SIGTERM and SIGHUP in front of the handlers they have now
/// (FUSE's, which end its loop), which each still runs after: the first of
/// them to arrive while files are to commit writes the line to standard
/// error, naming fs's medium. Signals left at their default or ignored are
/// not taken. 0, or -1 when a handler could not be set.
int mount_exit_line_install(const MountFs* fs);
/// Puts the handlers found by the install back.
void mount_exit_line_remove();

