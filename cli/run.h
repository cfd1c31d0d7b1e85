// One run of the program: options, one backend, one command, exit status.
#pragma once

/// The whole of main: returns 0 (success), 1 (failure) or 2 (usage error).
int cli_run(int argc, char** argv);
