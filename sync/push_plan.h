// The change a push makes: worked out from the local tree and the mounted
// volume before anything is written, with every cause for refusing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/local_tree.h"
#include "volume/lookup.h"
#include "volume/volume.h"

/// A directory a step goes into: one that exists (its id), or the one the
/// plan's make of that index brings into being.
struct PushParent {
  int made = -1;
  uint16_t id = ROOT_ID;
};

struct PushRemove {
  int slot;
  bool dir;
  std::string shown;  // the cartridge path
};

struct PushMake {
  PushParent parent;
  VolName name;
  std::string shown;
};

struct PushPut {
  PushParent parent;
  VolName name;
  const LocalNode* file;
  bool rewrite;  // a file of that name is there and differs
  std::string shown;
};

/// The steps in the order they are carried out: the removals (a directory
/// after its entries), the directories made (a parent before its
/// children), then the files, largest first.
struct PushPlan {
  std::vector<PushRemove> removes;
  std::vector<PushMake> makes;
  std::vector<PushPut> puts;
  std::vector<std::string> problems;  // one line each, without the program's name
  uint32_t entries_after = 0;         // entries the volume holds after the change
  bool give_back = false;  // the files fit only once the standby copy is cleared
  uint64_t compared = 0;   // bytes of stored files read to compare them
  bool empty() const { return removes.empty() && makes.empty() && puts.empty(); }
};

/// Plans the push of local (whose lines name it local_shown) into CART_DIR
/// cart (null: the root) of vol.
/// Same-size files whose checksum matches are read and compared. VOL_OK, or
/// VOL_ERR_IO when such a read fails; the problems say what refuses it.
int push_plan(const Volume& vol, const LocalScan& local, const std::string& local_shown,
              const char* cart, bool del, PushPlan* out);
