// The benchmark volume: building it with the program itself, and reading
// back what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/expect.h"

/// The files the benchmark works with, all under one work directory.
struct BenchFixture {
  std::string full;        // 64 KiB volume: 15 files fill every data block and slot
  std::string room;        // 64 KiB volume with room for the put and a new directory
  std::string large_name;  // remote path of the largest file on the full volume
  std::string put_local;   // the 60 KiB local file for put
  std::string raw_local;   // a 64 KiB whole-cartridge file for raw-write
  uint32_t put_size;
};

/// Builds both volumes with quivet itself (format, mkdir, put). 0, or -1
/// with a message.
int bench_make_fixture(const std::string& quivet, const std::string& dir, BenchFixture* out);

/// Mounts the image and lists the sizes of its files. 0, or -1.
int bench_read_shape(const std::string& image, VolumeShape* out);

/// Whole-file helpers for restoring images between runs.
int bench_read_file(const std::string& path, std::vector<uint8_t>* out);
int bench_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
