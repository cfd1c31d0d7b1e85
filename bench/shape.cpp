#include "bench/shape.h"

#include <cstdio>

#include "backend/image.h"
#include "bench/spawn.h"
#include "volume/volume.h"

namespace {

// Deterministic bytes, so every run of the benchmark measures the same volume.
std::vector<uint8_t> bench_pattern(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

int bench_quivet(const std::string& quivet, const std::string& image,
                 std::initializer_list<std::string> args) {
  std::vector<const char*> argv{quivet.c_str(), "--image", image.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  BenchRun r{};
  if (bench_spawn(argv.data(), nullptr, &r) != 0 || r.status != 0) {
    std::fprintf(stderr, "bench: building the volume failed at:");
    for (const std::string& a : args) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");
    return -1;
  }
  return 0;
}

}  // namespace

int bench_read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  out->clear();
  uint8_t buf[8192];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const int bad = std::ferror(f);
  std::fclose(f);
  return bad != 0 ? -1 : 0;
}

int bench_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

int bench_make_fixture(const std::string& quivet, const std::string& dir, BenchFixture* out) {
  struct Put {
    const char* remote;
    uint32_t size;
  };
  // A large file, small ones of odd sizes, an empty one, a file in a
  // subdirectory and an empty directory: every path the commands take.
  constexpr Put PUTS[] = {{"/big.bin", 25000},  {"/readme.txt", 700}, {"/notes.txt", 3000},
                          {"/empty.dat", 0},    {"/docs/a.txt", 1500}};
  out->image = dir + "/volume.img";
  out->large_name = "/big.bin";
  out->put_local = dir + "/put32k.bin";
  out->raw_local = dir + "/raw64k.img";
  out->put_size = 32768;

  std::remove(out->image.c_str());
  if (bench_quivet(quivet, out->image, {"format", "64"}) != 0) return -1;
  if (bench_quivet(quivet, out->image, {"mkdir", "/docs"}) != 0) return -1;
  uint32_t seed = 1;
  for (const Put& p : PUTS) {
    const std::string local = dir + "/src" + std::to_string(seed) + ".bin";
    if (bench_write_file(local, bench_pattern(p.size, seed++)) != 0) return -1;
    if (bench_quivet(quivet, out->image, {"put", local, p.remote}) != 0) return -1;
  }
  if (bench_quivet(quivet, out->image, {"mkdir", "/spare"}) != 0) return -1;

  if (bench_write_file(out->put_local, bench_pattern(out->put_size, 99)) != 0) return -1;
  std::vector<uint8_t> whole;
  if (bench_read_file(out->image, &whole) != 0 || whole.size() != 65536) return -1;
  return bench_write_file(out->raw_local, whole);
}

int bench_read_shape(const std::string& image, VolumeShape* out) {
  Backend b{};
  if (image_open(&b, image.c_str(), 0) != 0) return -1;
  Volume vol{};
  const int rc = vol_mount(&vol, &b);
  backend_close(&b);
  if (rc != 0) return -1;
  out->total_blocks = vol.total_blocks;
  out->file_sizes.clear();
  out->largest = 0;
  for (const DirEntry& e : vol.active.entries) {
    if (e.type != ENTRY_FILE) continue;
    out->file_sizes.push_back(e.size);
    if (e.size > out->largest) out->largest = e.size;
  }
  return 0;
}
