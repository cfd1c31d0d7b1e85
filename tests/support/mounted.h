// A crafted medium in memory, mounted: the usual start of an in-process test.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "volume/volume.h"

/// Holds the medium, its backend and the mounted volume together (not movable).
struct Mounted {
  MemMedium m;
  Backend b;
  Volume vol{};

  explicit Mounted(std::vector<uint8_t> medium) : m(std::move(medium)), b(mem_backend(&m)) {
    EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  }
  explicit Mounted(Fixture f) : Mounted((f.seal(), f.bytes())) {}
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  /// Mounts the medium afresh, as the next command would.
  int remount() { return vol_mount(&vol, &b); }
};
