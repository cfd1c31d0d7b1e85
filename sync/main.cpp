/*
 * Hands the command line to sync_run and exits with its result.
 */
#include "sync/run.h"

int main(int argc, char** argv) { return sync_run(argc, argv); }
