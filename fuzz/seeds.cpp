// Writes the seed corpora of the fuzz targets, built from the tests'
// crafted-media fixtures: fuzz_seeds DIR makes DIR/medium, DIR/paths, DIR/cli
// (and DIR/wire) with one file per seed.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/wire_seeds.h"
#include "tests/support/fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

int write_seed(const std::string& dir, int n, const Bytes& bytes) {
  const std::string path = dir + "/seed-" + std::to_string(n);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

int write_all(const std::string& dir, const std::vector<Bytes>& seeds) {
  mkdir(dir.c_str(), 0777);
  int n = 0;
  for (const Bytes& s : seeds) {
    if (write_seed(dir, n++, s) != 0) return -1;
  }
  return 0;
}

// A 10 KiB volume with files and directories in both copies: copy B is one
// commit ahead of copy A.
Fixture tree() {
  Fixture f = Fixture::formatted(10);
  f.file(f.a, 0, "empty", ROOT_ID, 5, {});
  f.dir(f.a, 1, "docs", ROOT_ID);
  f.file(f.a, 2, "notes.txt", 2, 6, pattern(257));
  f.dir(f.a, 3, "sub", 2);
  f.b = f.a;
  f.b.generation = 1;
  f.file(f.b, 4, "big.bin", 4, 8, pattern(1000, 3, 5));
  f.file(f.b, 5, "a.b-c_d9", ROOT_ID, 12, pattern(256, 1, 0));
  f.seal();
  return f;
}

// Sixteen directories, each inside the previous one.
Fixture nested() {
  Fixture f = Fixture::formatted(16);
  for (int slot = 0; slot < ENTRY_SLOTS; ++slot) {
    f.dir(f.a, slot, "d" + std::to_string(slot), static_cast<uint16_t>(slot));
  }
  f.b = f.a;
  f.seal();
  return f;
}

// An 8 KiB volume whose data area is nearly full.
Fixture full() {
  Fixture f = Fixture::formatted(8);
  f.file(f.a, 0, "one", ROOT_ID, 5, pattern(20 * 256));
  f.file(f.a, 1, "two", ROOT_ID, 25, pattern(4 * 256 + 1, 5, 2));
  f.b = f.a;
  f.b.generation = 65535;
  f.a.generation = 0;
  f.seal();
  return f;
}

// The change of a medium seed: put, rm, mkdir or rmdir of change path n.
constexpr uint8_t put(int n) { return static_cast<uint8_t>(n << 2 | 0); }
constexpr uint8_t rm(int n) { return static_cast<uint8_t>(n << 2 | 1); }
constexpr uint8_t mkdir_(int n) { return static_cast<uint8_t>(n << 2 | 2); }
constexpr uint8_t rmdir_(int n) { return static_cast<uint8_t>(n << 2 | 3); }

Bytes medium_seed(uint8_t flags, uint8_t cut, uint16_t put_size, uint8_t change,
                  const Bytes& medium, uint16_t keep = 0) {
  Bytes s = {flags,  cut, static_cast<uint8_t>(put_size), static_cast<uint8_t>(put_size >> 8),
             change, static_cast<uint8_t>(keep), static_cast<uint8_t>(keep >> 8)};
  s.insert(s.end(), medium.begin(), medium.end());
  return s;
}

std::vector<Bytes> medium_seeds() {
  std::vector<Bytes> seeds;
  for (uint32_t kib : {8u, 10u, 16u, 32u, 64u}) {
    seeds.push_back(medium_seed(0x07, 0, 300, put(0), Fixture::formatted(kib).bytes()));
  }
  // The change paths of the tree: 0 /fz.new, 1 /empty, 2 /docs/fz.new, 3 /docs,
  // 4 /docs/notes.txt, 5 /docs/sub/fz.new, 6 /docs/sub, 7 /docs/sub/big.bin, 8 /a.b-c_d9
  const Bytes t = tree().bytes();
  seeds.push_back(medium_seed(0x00, 0, 0, put(0), t));
  seeds.push_back(medium_seed(0x00, 0, 257, put(2), t));
  seeds.push_back(medium_seed(0x08, 2, 600, put(5), t));  // power lost during the data writes
  seeds.push_back(medium_seed(0x08, 3, 10, put(0), t));   // ... at the metadata write
  seeds.push_back(medium_seed(0x00, 0, 4000, put(7), t));  // replaces a file
  seeds.push_back(medium_seed(0x00, 0, 0, rm(4), t));
  seeds.push_back(medium_seed(0x00, 0, 0, rm(3), t));  // a directory
  seeds.push_back(medium_seed(0x08, 1, 0, rm(8), t));  // power lost at the commit
  seeds.push_back(medium_seed(0x18, 2, 0, rm(8), t, 200));  // the commit's body torn
  seeds.push_back(medium_seed(0x18, 2, 700, put(0), t, 100));  // a data block torn
  seeds.push_back(medium_seed(0x38, 2, 0, rm(8), t, 6));  // the cleared byte dropped, the body torn
  seeds.push_back(medium_seed(0xA0, 0, 700, put(0), t));  // the commit's body dropped
  seeds.push_back(medium_seed(0x00, 0, 0, mkdir_(5), t));
  seeds.push_back(medium_seed(0x00, 0, 0, mkdir_(3), t));  // exists
  seeds.push_back(medium_seed(0x00, 0, 0, rmdir_(6), t));  // not empty
  seeds.push_back(medium_seed(0x00, 0, 0, rmdir_(1), t));  // a file
  Bytes broken_a = t;
  broken_a[META_A_OFFSET + 100] ^= 0x40;  // copy A fails its word sum
  seeds.push_back(medium_seed(0x00, 0, 1, put(1), broken_a));
  Fixture bad_sum = tree();
  bad_sum.b.entries[2].checksum ^= 1;  // notes.txt no longer matches its data
  bad_sum.seal();
  seeds.push_back(medium_seed(0x00, 0, 5, put(0), bad_sum.bytes()));
  const Bytes n = nested().bytes();
  seeds.push_back(medium_seed(0x00, 0, 100, put(31), n));  // into the deepest directory
  seeds.push_back(medium_seed(0x00, 0, 0, rmdir_(32), n));
  seeds.push_back(medium_seed(0x00, 0, 1500, put(0), full().bytes()));
  Bytes truncated = t;
  truncated.resize(3000);  // an image shorter than its volume
  seeds.push_back(medium_seed(0x00, 0, 2000, put(0), truncated));
  return seeds;
}

Bytes paths_seed(const Fixture& f, const std::string& path) {
  MetaBytes meta{};
  meta_encode(f.b, meta);
  Bytes s = {static_cast<uint8_t>(f.sb.total_blocks), static_cast<uint8_t>(f.sb.total_blocks >> 8)};
  s.insert(s.end(), meta.begin(), meta.end());
  s.insert(s.end(), path.begin(), path.end());
  return s;
}

std::vector<Bytes> paths_seeds() {
  const Fixture t = tree();
  std::vector<Bytes> seeds;
  for (const char* p : {"/", "", "//", "/docs", "docs/", "//docs//sub//", "/docs/sub/big.bin",
                        "/empty/x", "/nodir/bad name", "/docs/notes.txt", "/a.b-c_d9",
                        "/docs/twelve_chars", "/docs/thirteen_chr", ".", "..", "/docs/*",
                        "/docs/\xc3\xa9t\xc3\xa9"}) {
    seeds.push_back(paths_seed(t, p));
  }
  seeds.push_back(paths_seed(t, "/" + std::string(255, 'a')));
  seeds.push_back(paths_seed(t, "/" + std::string(256, 'a')));
  seeds.push_back(paths_seed(nested(), "/d0/d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15"));
  return seeds;
}

Bytes args(std::initializer_list<std::string> list) {
  Bytes s;
  for (const std::string& a : list) {
    s.insert(s.end(), a.begin(), a.end());
    s.push_back(0);
  }
  return s;
}

std::vector<Bytes> cli_seeds() {
  return {args({"--help"}),
          args({"--image", "x.img", "--help"}),
          args({"--bogus", "--help"}),
          args({"--device"}),
          args({"--image", "x.img"}),
          args({"--device", "--image", "ls"}),
          args({"--image", "a.img", "--device", "/dev/ttyUSB0", "info"}),
          args({"--image", "a.img", "format", "10"}),
          args({"raw-read", "f", "0x10"}),
          args({"raw-read", "f", "020"}),
          args({"format", " 16"}),
          args({"format", "+16"}),
          args({"format", "-8"}),
          args({"format", "16k"}),
          args({"--image=a", "ls"}),
          args({"--", "ls"}),
          args({"-h"}),
          args({""}),
          args({"put", "--help", "/x"})};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  mkdir(out.c_str(), 0777);
  if (write_all(out + "/medium", medium_seeds()) != 0 ||
      write_all(out + "/paths", paths_seeds()) != 0 || write_all(out + "/cli", cli_seeds()) != 0 ||
      write_all(out + "/wire", wire_seeds()) != 0) {
    std::fprintf(stderr, "fuzz_seeds: cannot write the seeds under %s\n", out.c_str());
    return 1;
  }
  return 0;
}
