// The run's standard streams: there before anything is opened, checked at exit.
#pragma once

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the run opens later (an image, a bridge line) can take one of
/// their numbers and receive what is meant for the streams. 0, or -1 when
/// one stays closed.
int cli_open_std_streams();
/// Flushes standard output and checks it; after a failed write prints
/// "quivet: write error: ..." and gives 1 in place of a status of 0.
int cli_finish_stdout(int status);
