// The benchmark volume: building it with the program itself, and reading
// back what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/expect.h"

/// The files the benchmark works with, all under one work directory.
struct BenchFixture {
  std::string image;       // the 64 KiB volume, never changed after building
  std::string large_name;  // remote path of the large file
  std::string put_local;   // the 32 KiB local file for put
  std::string raw_local;   // a 64 KiB whole-cartridge file for raw-write
  uint32_t put_size;
};

/// Formats a 64 KiB image with quivet and fills it with several files,
/// a large one among them, and two directories. 0, or -1 with a message.
int bench_make_fixture(const std::string& quivet, const std::string& dir, BenchFixture* out);

/// Mounts the image and lists the sizes of its files. 0, or -1.
int bench_read_shape(const std::string& image, VolumeShape* out);

/// Whole-file helpers for restoring images between runs.
int bench_read_file(const std::string& path, std::vector<uint8_t>* out);
int bench_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
