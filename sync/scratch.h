// The scratch folder a pull writes its tree into, beside LOCAL_DIR, and
// what is left of one: ".NAME.quivet-sync.XXXXXX", locked with flock while
// a run uses it.
#pragma once

#include <string>

/// An open, locked scratch folder in the folder of parent_fd.
struct Scratch {
  int fd = -1;  // the folder itself, holding the lock until closed
  std::string name;
};

/// Makes the scratch folder for the entry target in the folder parent (whose
/// descriptor is parent_fd) and locks it. 0, or errno.
int scratch_make(const std::string& parent, int parent_fd, const std::string& target,
                 Scratch* out);
/// Whether the file system exchanges two names, and renames one without
/// replacing another, in one step: tried on two entries made inside the
/// scratch folder and removed again. 0, or errno (EINVAL when it does not).
int scratch_probe(const Scratch& s);
/// Closes the folder and so gives its lock up.
void scratch_close(Scratch* s);
/// Removes the entry name of the folder dir_fd, a folder with everything
/// below it. Never follows a symbolic link, never enters another file
/// system. 0, or the errno of the first entry that stayed.
int tree_remove(int dir_fd, const std::string& name);
/// Removes every scratch folder of target left in the folder parent_fd that
/// no run holds locked. A symbolic link of that name is left alone.
void scratch_clean(int parent_fd, const std::string& target);
