/*
 * Builds the benchmark's inputs by running the quivet program itself, and reads a volume's file
 * sizes back by mounting its image. Both fixture builders put the paths into their out struct
 * before they create anything; source files then get generated bytes, are written to disk and are
 * put into an image by a child process. A failing step returns -1 at once and leaves on disk what
 * was already made.
 */
#include "bench/shape.h"

#include <sys/stat.h>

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
    // The low bits of such a generator repeat after short periods, the lowest after 2 steps, so
    // the byte comes from bits 16 to 23.
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

int bench_quivet(const std::string& quivet, const std::string& image,
                 std::initializer_list<std::string> args) {
  // The array only borrows the characters of quivet, image and args, which all outlive the spawn
  // below.
  std::vector<const char*> argv{quivet.c_str(), "--image", image.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  BenchRun r{};
  // A child killed by a signal has status 128 plus the signal number, so it counts as a failure
  // too.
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
  // fread returns 0 at end of file and on an error alike; ferror tells them apart and has to be
  // asked before fclose. After an error *out keeps the bytes read so far.
  const int bad = std::ferror(f);
  std::fclose(f);
  return bad != 0 ? -1 : 0;
}

int bench_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so the file is closed even after a short write. Its result counts because
  // buffered bytes may fail only when they are flushed.
  return std::fclose(f) == 0 && ok ? 0 : -1;
}

int bench_make_fixture(const std::string& quivet, const std::string& dir, BenchFixture* out) {
  struct Put {
    const char* remote;
    uint32_t size;
  };
  // Fifteen files of odd sizes that take all 251 data blocks between them: a
  // large one, an empty one, one in a subdirectory. With /docs every slot is
  // in use.
  constexpr Put FULL[] = {{"/big.bin", 25000},   {"/readme.txt", 700}, {"/notes.txt", 3000},
                          {"/empty.dat", 0},     {"/docs/a.txt", 1500}, {"/f6.bin", 8000},
                          {"/f7.bin", 6000},     {"/f8.bin", 5000},    {"/f9.bin", 4000},
                          {"/f10.bin", 3500},    {"/f11.bin", 2000},   {"/f12.bin", 1200},
                          {"/f13.bin", 1000},    {"/f14.bin", 900},    {"/f15.bin", 1024}};
  uint32_t blocks = 0;
  // Sizes round up to 256-byte blocks and an empty file still takes one: 700 bytes give 955 / 256
  // = 3, and 25000 give 98.
  for (const Put& p : FULL) blocks += p.size == 0 ? 1 : (p.size + 255) / 256;
  // A table edit that changes the sum stops here, before any file is touched.
  if (blocks != 251) return -1;
  out->full = dir + "/full.img";
  out->room = dir + "/room.img";
  out->large_name = "/big.bin";
  out->put_local = dir + "/put60k.bin";
  out->raw_local = dir + "/raw64k.img";
  out->put_size = 60 * 1024;

  std::remove(out->full.c_str());
  std::remove(out->room.c_str());
  if (bench_quivet(quivet, out->full, {"format", "64"}) != 0) return -1;
  if (bench_quivet(quivet, out->full, {"mkdir", "/docs"}) != 0) return -1;
  uint32_t seed = 1;
  for (const Put& p : FULL) {
    // The seed moves on only in the next statement, so name and content match: src1.bin holds
    // 25000 bytes made from seed 1.
    const std::string local = dir + "/src" + std::to_string(seed) + ".bin";
    if (bench_write_file(local, bench_pattern(p.size, seed++)) != 0) return -1;
    if (bench_quivet(quivet, out->full, {"put", local, p.remote}) != 0) return -1;
  }
  if (bench_quivet(quivet, out->room, {"format", "64"}) != 0) return -1;
  if (bench_quivet(quivet, out->room, {"mkdir", "/spare"}) != 0) return -1;

  if (bench_write_file(out->put_local, bench_pattern(out->put_size, 99)) != 0) return -1;
  std::vector<uint8_t> whole;
  // Read after the last put, so raw_local becomes a byte copy of the finished full volume.
  if (bench_read_file(out->full, &whole) != 0 || whole.size() != 65536) return -1;
  return bench_write_file(out->raw_local, whole);
}

int bench_make_sync_fixture(const std::string& quivet, const std::string& dir, SyncFixture* out) {
  out->dirs = {"d1", "d2", "d3"};
  out->files = {{"d1/f1", 300},  {"d1/f2", 700},  {"d1/f3", 1500}, {"d1/f4", 2500},
                {"d2/f5", 100},  {"d2/f6", 4000}, {"d2/f7", 900},  {"d3/f8", 1200},
                {"d3/f9", 256},  {"d3/f10", 3000}};
  out->changed = "d2/f6";
  out->tree = dir + "/tree";
  out->tree_changed = dir + "/tree1";
  out->empty_image = dir + "/sync-empty.img";
  out->full_image = dir + "/sync-full.img";
  out->script = dir + "/puts.sh";
  for (const std::string& top : {out->tree, out->tree_changed}) {
    // mkdir fails on an existing directory, so dir must not hold a tree or tree1 from an earlier
    // run.
    if (mkdir(top.c_str(), 0777) != 0) return -1;
    for (const std::string& d : out->dirs) {
      if (mkdir((top + "/" + d).c_str(), 0777) != 0) return -1;
    }
  }
  std::remove(out->empty_image.c_str());
  std::remove(out->full_image.c_str());
  if (bench_quivet(quivet, out->empty_image, {"format", "64"}) != 0) return -1;
  if (bench_quivet(quivet, out->full_image, {"format", "64"}) != 0) return -1;
  // With set -e the script ends at the first quivet run that fails.
  std::string script = "#!/bin/sh\n# 3 mkdirs and 10 puts, each a run of quivet.\nset -e\n";
  for (const std::string& d : out->dirs) {
    if (bench_quivet(quivet, out->full_image, {"mkdir", "/" + d}) != 0) return -1;
    script += "'" + quivet + "' \"$1\" \"$2\" mkdir /" + d + " >/dev/null\n";
  }
  uint32_t seed = 200;
  for (const SyncBenchFile& f : out->files) {
    std::vector<uint8_t> bytes = bench_pattern(f.size, seed++);
    const std::string local = out->tree + "/" + f.path;
    if (bench_write_file(local, bytes) != 0) return -1;
    if (bench_quivet(quivet, out->full_image, {"put", local, "/" + f.path}) != 0) return -1;
    script += "'" + quivet + "' \"$1\" \"$2\" put '" + local + "' /" + f.path + " >/dev/null\n";
    // The changed tree: one byte more by one, so its size stays and its sum does not.
    if (f.path == out->changed) bytes[0] = static_cast<uint8_t>(bytes[0] + 1);
    if (bench_write_file(out->tree_changed + "/" + f.path, bytes) != 0) return -1;
  }
  if (bench_write_file(out->script, std::vector<uint8_t>(script.begin(), script.end())) != 0 ||
      chmod(out->script.c_str(), 0755) != 0) {
    return -1;
  }
  return 0;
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
    // An empty file is still listed, as 0; a volume without files leaves largest at 0.
    if (e.type != ENTRY_FILE) continue;
    out->file_sizes.push_back(e.size);
    if (e.size > out->largest) out->largest = e.size;
  }
  return 0;
}
