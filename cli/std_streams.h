// The run's standard output, checked at exit (backend_open_std_streams makes
// the streams be there before anything is opened).
#pragma once

/// Flushes standard output and checks it; after a failed write prints
/// "quivet: write error: ..." and gives 1 in place of a status of 0.
int cli_finish_stdout(int status);
