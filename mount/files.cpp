/*
 * Keeps the open files as a list of heap records that open_files_add allocates and open_files_drop
 * frees, so a pointer from a find is good only until that drop. Lookups walk the list and compare
 * the parent, then the stored name or the hidden one.
 */
#include "mount/files.h"

#include <algorithm>
#include <cstring>
#include <new>

OpenFile* open_files_find(const OpenFiles* files, uint16_t parent, const char* name) {
  for (OpenFile* f : files->list) {
    if (!f->detached && f->parent == parent && std::strncmp(f->name, name, NAME_BYTES) == 0) {
      return f;
    }
  }
  return nullptr;
}

OpenFile* open_files_find_hidden(const OpenFiles* files, uint16_t parent, std::string_view hidden) {
  for (OpenFile* f : files->list) {
    if (f->parent == parent && f->hidden[0] != '\0' && hidden == f->hidden) return f;
  }
  return nullptr;
}

OpenFile* open_files_add(OpenFiles* files, uint16_t parent, const char* name) {
  auto* f = new (std::nothrow) OpenFile{};
  if (f == nullptr) return nullptr;
  f->parent = parent;
  // The record starts zeroed, so copying at most NAME_BYTES - 1 bytes leaves a terminator.
  std::strncpy(f->name, name, NAME_BYTES - 1);
  try {
    files->list.push_back(f);
  } catch (const std::bad_alloc&) {
    // The list did not take the record, so nothing else would free it.
    delete f;
    return nullptr;
  }
  return f;
}

void open_files_drop(OpenFiles* files, OpenFile* f) {
  files->list.erase(std::remove(files->list.begin(), files->list.end(), f), files->list.end());
  delete f;
}

bool open_files_in_dir(const OpenFiles* files, uint16_t dir) {
  return std::any_of(files->list.begin(), files->list.end(),
                     [dir](const OpenFile* f) { return !f->detached && f->parent == dir; });
}

bool open_files_hidden_name(std::string_view name) {
  constexpr std::string_view PREFIX = ".fuse_hidden";
  constexpr size_t DIGITS = 16;
  // The prefix has 12 characters, so only names of exactly 28 pass.
  if (name.size() != PREFIX.size() + DIGITS || !name.starts_with(PREFIX)) return false;
  return name.substr(PREFIX.size()).find_first_not_of("0123456789abcdef") == name.npos;
}
