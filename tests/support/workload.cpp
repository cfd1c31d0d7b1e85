/*
 * Builds media by running volume operations on a formatted volume in memory and returns the raw
 * bytes. The seeded builder takes size, number of changes, paths, operations and contents from one
 * generator, so adding, dropping or reordering a draw changes what existing seeds give. The two
 * fixed builders draw nothing: their call order alone shapes the result.
 */
#include "tests/support/workload.h"

#include <random>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "volume/modify.h"
#include "volume/write.h"

namespace {

// A short tree of names, so that changes meet each other often: files and
// directories in the root and one or two levels down.
std::string draw_path(std::mt19937_64& rng) {
  // The empty entry stands for the root and gives paths such as "/a". As d0, d1 and e are leaves
  // too, a put or a removal can meet a directory of that name.
  static const char* const DIRS[] = {"", "/d0", "/d1", "/d0/e"};
  static const char* const LEAVES[] = {"a", "b", "c.txt", "d0", "d1", "e"};
  const std::string dir = DIRS[rng() % 4];
  return dir + "/" + LEAVES[rng() % 6];
}

size_t draw_size(std::mt19937_64& rng) {
  // Four equally likely classes: empty, 1 to 256 bytes, 257 to 1024, or anything from 0 to 2599.
  switch (rng() % 4) {
    case 0: return 0;
    case 1: return 1 + rng() % 256;
    case 2: return 257 + rng() % 768;
    default: return rng() % 2600;
  }
}

}  // namespace

std::vector<uint8_t> workload_medium(uint64_t seed) {
  std::mt19937_64 rng(seed);
  // 16 is listed twice, so it comes up in two of five draws.
  static const uint32_t SIZES[] = {8, 10, 16, 16, 32};
  MemMedium m(Fixture::formatted(SIZES[rng() % 5]).bytes());
  Backend b = mem_backend(&m);
  const int changes = 1 + static_cast<int>(rng() % 40);
  for (int i = 0; i < changes; ++i) {
    Volume vol;
    if (vol_mount(&vol, &b) != VOL_OK) break;
    const std::string path = draw_path(rng);
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2: {
        std::vector<uint8_t> data(draw_size(rng));
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
        vol_put(&vol, path.c_str(), data.data(), data.size());
        break;
      }
      case 3: vol_remove(&vol, path.c_str()); break;
      case 4: vol_mkdir(&vol, path.c_str()); break;
      default: vol_rmdir(&vol, path.c_str()); break;
    }
  }
  return m.bytes;
}

std::vector<uint8_t> used_medium() {
  MemMedium m(Fixture::formatted(16).bytes());
  Backend b = mem_backend(&m);
  // Unlike in the other two builders, a single mount carries all the changes.
  Volume vol;
  vol_mount(&vol, &b);
  vol_mkdir(&vol, "docs");
  vol_put(&vol, "/docs/a.txt", pattern(300).data(), 300);
  vol_put(&vol, "b.bin", pattern(700, 3, 9).data(), 700);
  vol_mkdir(&vol, "empty");
  vol_put(&vol, "c", nullptr, 0);
  return m.bytes;
}

std::vector<uint8_t> seven_dirs_medium() {
  MemMedium m(Fixture::formatted(10).bytes());
  Backend b = mem_backend(&m);
  for (int i = 0; i < 7; ++i) {
    Volume vol;
    vol_mount(&vol, &b);
    vol_mkdir(&vol, ("/d" + std::to_string(i)).c_str());
  }
  // The bytes 0x41 and 0x40 differ in one bit, so the second put replaces the file with nearly the
  // same content.
  for (const uint8_t content : {uint8_t{'A'}, uint8_t{'@'}}) {
    Volume vol;
    vol_mount(&vol, &b);
    vol_put(&vol, "/f", &content, 1);
  }
  return m.bytes;
}
