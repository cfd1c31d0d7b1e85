// One run of quivet-sync: the command line, one medium, push or pull.
#pragma once

/// The whole of main: 0 (success), 1 (failure) or 2 (usage error).
int sync_run(int argc, char** argv);
