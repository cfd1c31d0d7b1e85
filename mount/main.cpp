/*
 * Hands the arguments to mount_run and exits with its result.
 */
#include "mount/run.h"

int main(int argc, char** argv) { return mount_run(argc, argv); }
