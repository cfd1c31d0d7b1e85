// The names a local folder holds, read through a descriptor of it.
#pragma once

#include <string>
#include <vector>

/// Appends the names in the folder of fd (which stays open, and is read
/// from its start), "." and ".." left out, sorted. 0, or the errno of the
/// failed call.
int sync_dir_names(int fd, std::vector<std::string>* out);
