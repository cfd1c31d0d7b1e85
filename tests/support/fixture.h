// A builder of crafted media: superblock, two metadata copies and file data,
// each part set by hand, so that tests can make any state a cartridge may hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "volume/layout.h"

struct Fixture {
  Superblock sb{};
  MetaBlock a{};  // copy A, blocks 1-2
  MetaBlock b{};  // copy B, blocks 3-4
  std::vector<uint8_t> medium;  // every byte; blocks 0-4 are replaced by bytes()

  /// Exactly what formatting a blank medium of kib KiB leaves.
  static Fixture formatted(uint32_t kib);

  /// Puts a file in copy's slot, its content at block start of the medium;
  /// clears the slot first and sets the data checksum.
  DirEntry& file(MetaBlock& copy, int slot, const std::string& name, uint16_t parent,
                 uint16_t start, const std::vector<uint8_t>& content);
  /// Puts a directory in copy's slot (id slot + 1).
  DirEntry& dir(MetaBlock& copy, int slot, const std::string& name, uint16_t parent);

  /// Recomputes the word-sum checksums of sb, a and b.
  void seal();
  /// The medium with sb, a and b encoded over blocks 0-4 as they stand.
  std::vector<uint8_t> bytes() const;
};

/// A sealed 16 KiB volume with the same tree in both copies. Root, in slot
/// order: file "one" (300 bytes, block 5), directory "sub" (id 2), a free
/// slot, file "empty" (0 bytes, block 7), file "two" (700 bytes, blocks
/// 8-10); in sub: file "inner" (5 bytes, block 11).
Fixture sample_tree();

/// The bytes of content as a test file would hold them: i * mul + add.
std::vector<uint8_t> pattern(size_t size, uint8_t mul = 7, uint8_t add = 1);
