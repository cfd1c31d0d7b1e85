// The standard streams of a program that opens a medium.
#pragma once

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the program opens later (an image, a bridge line) can take one of
/// their numbers and receive what is meant for the streams, or be replaced
/// when a daemon points them at /dev/null. 0, or -1 when one stays closed.
int backend_open_std_streams();
