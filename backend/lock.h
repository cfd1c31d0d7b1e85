// Exclusive use of an open medium between concurrent runs.
#pragma once

/// Takes a non-blocking exclusive advisory lock on fd, held until the
/// descriptor's last close. 0 when taken, or when the file system or device
/// has no locks (the run goes on unguarded); -1 only when another open
/// description already holds it.
int backend_lock_exclusive(int fd);
