// What a pull writes: the tree under CART_DIR, read whole, and what it
// changes in LOCAL_DIR as it stands, with every cause for refusing it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sync/say.h"
#include "volume/volume.h"

/// One entry of the new tree.
struct PullItem {
  std::string rel;  // its path below LOCAL_DIR, host bytes
  bool dir = false;
  std::vector<uint8_t> data;
  bool listed = false;  // added, rewritten or made: a line of the plan
  SyncVerb verb = SYNC_ADDED;
};

/// One entry of the old tree, as it was looked at.
struct PullOld {
  std::string rel;
  mode_t type = 0;  // S_IFMT bits
  uint64_t size = 0;
  bool operator==(const PullOld&) const = default;
};

struct PullPlan {
  std::vector<PullItem> items;        // every entry of the new tree, a parent before its children
  std::vector<PullOld> old;           // every entry of LOCAL_DIR, a parent before its children
  std::vector<PullOld> removed;       // old entries that go, children before parents
  std::vector<std::string> problems;  // one line each, without the program's name
  bool differs = false;               // the new tree is not the old one
};

/// Reads the tree under CART_DIR cart (null: the root), every file whole and
/// its checksum tested; names no folder can hold, two live entries of one
/// name and bad checksums are problems, named in the folder's escaped form.
/// VOL_OK, VOL_ERR_NOT_FOUND or VOL_ERR_NOT_DIR (CART_DIR), or VOL_ERR_IO.
int pull_read_cart(const Volume& vol, const char* cart, PullPlan* plan);
/// The stored bytes under CART_DIR a pull reads.
uint64_t pull_cart_bytes(const Volume& vol, const char* cart);
/// Walks the existing LOCAL_DIR at path (never following a link below it)
/// into plan->old. 0, or errno with *failed the path below it that could not
/// be read ("" for LOCAL_DIR itself).
int pull_old_tree(const std::string& path, std::vector<PullOld>* old, std::string* failed);
/// Compares the new tree with the old one (open as local_fd, or -1 when
/// there is none): the lines of the plan, the removals, and without del a
/// problem for each entry the cartridge lacks. shown names LOCAL_DIR.
/// 0, or errno with *failed when an old file cannot be read to compare it.
int pull_compare(int local_fd, const std::string& shown, bool del, PullPlan* plan,
                 std::string* failed);
