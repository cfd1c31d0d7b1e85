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

/// One file of the tree quivet-sync's rows push and pull.
struct SyncBenchFile {
  std::string path;  // below the tree's top, "d1/f1"
  uint32_t size;
};

/// What quivet-sync's rows work with: a tree of 10 files in 3 directories,
/// the same tree with one file changed (same size, another byte sum), an
/// empty 64 KiB volume, one that holds the tree (made by quivet's mkdir and
/// put), and a script that makes the tree with 3 quivet mkdirs and 10 puts.
struct SyncFixture {
  std::vector<std::string> dirs;     // "d1", "d2", "d3"
  std::vector<SyncBenchFile> files;  // the 10 files, in the order the script puts them
  std::string changed;               // path of the file the changed tree holds otherwise
  std::string tree;                  // the local tree
  std::string tree_changed;          // the same, one file changed
  std::string empty_image;
  std::string full_image;
  std::string script;  // SCRIPT --image FILE or SCRIPT --device NODE: the 13 quivet runs
};

/// Builds them under dir. 0, or -1 with a message.
int bench_make_sync_fixture(const std::string& quivet, const std::string& dir, SyncFixture* out);

/// Mounts the image and lists the sizes of its files. 0, or -1.
int bench_read_shape(const std::string& image, VolumeShape* out);

/// Whole-file helpers for restoring images between runs.
int bench_read_file(const std::string& path, std::vector<uint8_t>* out);
int bench_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
