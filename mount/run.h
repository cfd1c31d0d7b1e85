// The mount program from start to exit.
#pragma once

/// Opens the medium, mounts the volume, then the folder, serves it until it
/// is unmounted and commits what is still open: exit status 0 after a clean
/// unmount, 1 when it could not start or a change was lost, 2 for a usage error.
int mount_run(int argc, char** argv);
