// Path resolution, leaf names and lookup over the active copy.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/mounted.h"
#include "volume/path.h"

namespace {

// Root: dir a (id 1), file f, file A; in a: dir b (id 3); stale and
// duplicate entries to test lookup.
Fixture path_fixture() {
  Fixture f = Fixture::formatted(16);
  // Both metadata copies get the same entries, so the results do not depend on which one the mount
  // makes active.
  for (MetaBlock* c : {&f.a, &f.b}) {
    f.dir(*c, 0, "a", ROOT_ID);
    f.file(*c, 1, "f", ROOT_ID, 5, pattern(10));
    // An entry's id is its slot plus one: "a" in slot 0 has id 1, so it is the parent given here,
    // and "b" in slot 2 gets id 3.
    f.dir(*c, 2, "b", 1);
    // path_split refuses a 13-byte leaf, so this entry is placed directly for the lookup test.
    f.file(*c, 3, "abcdefghijklm", ROOT_ID, 6, pattern(1));  // 13 bytes, byte 13 zero
    // Only the type changes. The name and parent stay behind, so a lookup that did not check the
    // type would still find it.
    f.file(*c, 4, "ghost", ROOT_ID, 7, pattern(1)).type = ENTRY_FREE;
    f.file(*c, 6, "dup", ROOT_ID, 8, pattern(1));
    f.file(*c, 7, "dup", ROOT_ID, 9, pattern(1));
    // Differs from slot 0 only in case, so the two must be told apart.
    f.file(*c, 8, "A", ROOT_ID, 10, pattern(1));
  }
  return f;
}

// Builds len bytes of 8-byte components: slashes fall at 8, 17, 26 and so on. The first byte is
// never a slash, so slashes put in front by a caller stay separate from the len bytes counted.
std::string rest_of(size_t len) {
  std::string s(len, 'x');
  for (size_t i = 8; i < len; i += 9) s[i] = '/';
  return s;
}

struct ResolveCase {
  const char* label;
  std::string path;
  int rc;
  // Compared only when rc is VOL_OK; failing rows carry 0 as a filler.
  uint16_t id;
};

TEST(Path, ResolveDir) {
  // Leading slashes do not count towards the length limit: the 258-byte path with a rest of 255
  // gets as far as the lookup, while the 257-byte path with a rest of 256 is refused.
  const ResolveCase cases[] = {
      {"slash", "/", VOL_OK, ROOT_ID},
      {"empty", "", VOL_OK, ROOT_ID},
      {"two slashes", "//", VOL_ERR_INVALID, 0},
      {"three slashes", "///", VOL_ERR_INVALID, 0},
      {"absolute", "/a", VOL_OK, 1},
      {"relative", "a", VOL_OK, 1},
      {"trailing slash", "a/", VOL_OK, 1},
      {"slash runs", "//a//", VOL_OK, 1},
      {"nested", "/a//b/", VOL_OK, 3},
      {"file", "/f", VOL_ERR_NOT_DIR, 0},
      {"through a file", "/f/b", VOL_ERR_NOT_DIR, 0},
      {"missing", "/nodir", VOL_ERR_NOT_FOUND, 0},
      {"through missing", "/nodir/b", VOL_ERR_NOT_FOUND, 0},
      {"dot is a name", "/a/.", VOL_ERR_NOT_FOUND, 0},
      {"free slot", "/ghost", VOL_ERR_NOT_FOUND, 0},
      {"rest of 255 is looked up", "///" + rest_of(255), VOL_ERR_NOT_FOUND, 0},
      {"rest of 256", "/" + rest_of(256), VOL_ERR_INVALID, 0},
  };
  Mounted v(path_fixture());
  for (const ResolveCase& c : cases) {
    // A marker no row expects, so a failed call that wrote to the id would show.
    uint16_t id = 0xBEEF;
    EXPECT_EQ(path_resolve_dir(&v.vol, c.path.c_str(), &id), c.rc) << c.label;
    EXPECT_EQ(id, c.rc == VOL_OK ? c.id : 0xBEEF) << c.label;
  }
  uint16_t id = 0;
  EXPECT_EQ(path_resolve_dir(&v.vol, nullptr, &id), VOL_ERR_INVALID);
}

struct SplitCase {
  const char* label;
  std::string path;
  int rc;
  uint16_t parent;
  // Null in failing rows, which leave the loop before strlen would read it.
  const char* leaf;
};

TEST(Path, Split) {
  // The rows also fix the order of checks. An overlong rest is VOL_ERR_INVALID although its first
  // directory is missing too, so length comes first; then the way is resolved, and the leaf's
  // characters are judged last. The leaf need not exist: "/f" and "/name" both split.
  const SplitCase cases[] = {
      {"absolute", "/name", VOL_OK, ROOT_ID, "name"},
      {"trailing slash", "name/", VOL_OK, ROOT_ID, "name"},
      {"slash runs", "//name//", VOL_OK, ROOT_ID, "name"},
      {"in a directory", "/a/new", VOL_OK, 1, "new"},
      {"two deep", "a/b//x", VOL_OK, 3, "x"},
      {"existing file", "/f", VOL_OK, ROOT_ID, "f"},
      {"existing directory", "/a/", VOL_OK, ROOT_ID, "a"},
      {"12 bytes", "/abcdefghijkl", VOL_OK, ROOT_ID, "abcdefghijkl"},
      {"all marks", "a.b-c_d9", VOL_OK, ROOT_ID, "a.b-c_d9"},
      {"dot", ".", VOL_OK, ROOT_ID, "."},
      {"dot dot", "/a/..", VOL_OK, 1, ".."},
      {"root", "/", VOL_ERR_INVALID, 0, nullptr},
      {"empty", "", VOL_ERR_INVALID, 0, nullptr},
      {"slashes only", "///", VOL_ERR_INVALID, 0, nullptr},
      {"13 bytes", "/abcdefghijklm", VOL_ERR_INVALID, 0, nullptr},
      {"space", "/a/bad name", VOL_ERR_INVALID, 0, nullptr},
      {"asterisk", "x*", VOL_ERR_INVALID, 0, nullptr},
      {"high byte", "x\x80", VOL_ERR_INVALID, 0, nullptr},
      {"control byte", "x\x1b", VOL_ERR_INVALID, 0, nullptr},
      {"way missing before bad leaf", "/nodir/bad name", VOL_ERR_NOT_FOUND, 0, nullptr},
      {"way is a file before bad leaf", "/f/bad name", VOL_ERR_NOT_DIR, 0, nullptr},
      {"way too long is not tested", "/abcdefghijklmnop/x", VOL_ERR_NOT_FOUND, 0, nullptr},
      {"rest of 256", "//" + rest_of(256), VOL_ERR_INVALID, 0, nullptr},
  };
  Mounted v(path_fixture());
  for (const SplitCase& c : cases) {
    uint16_t parent = 0xBEEF;
    uint8_t name[NAME_BYTES];
    // The fill serves both outcomes: a failure must leave it in place, and a success must
    // overwrite it up to the last byte.
    std::memset(name, 0xAA, sizeof name);
    EXPECT_EQ(path_split(&v.vol, c.path.c_str(), &parent, name), c.rc) << c.label;
    if (c.rc != VOL_OK) {
      EXPECT_EQ(parent, 0xBEEF) << c.label;
      EXPECT_EQ(name[0], 0xAA) << c.label;
      continue;
    }
    EXPECT_EQ(parent, c.parent) << c.label;
    uint8_t want[NAME_BYTES] = {};
    std::memcpy(want, c.leaf, std::strlen(c.leaf));
    // Compares the whole field, so the bytes after a short leaf must be zero, not just the first
    // one.
    EXPECT_EQ(std::memcmp(name, want, NAME_BYTES), 0) << c.label;
  }
  uint16_t parent = 0;
  uint8_t name[NAME_BYTES];
  EXPECT_EQ(path_split(&v.vol, nullptr, &parent, name), VOL_ERR_INVALID);
  EXPECT_EQ(path_split(&v.vol, "x", nullptr, name), VOL_ERR_INVALID);
}

TEST(Path, SplitLeavesTheCallersPathAlone) {
  Mounted v(path_fixture());
  // A writable array, so a split that cut the string in place at the last slash would show up as
  // "/a/b".
  char path[] = "/a/b/x";
  uint16_t parent = 0;
  uint8_t name[NAME_BYTES];
  ASSERT_EQ(path_split(&v.vol, path, &parent, name), VOL_OK);
  EXPECT_STREQ(path, "/a/b/x");
}

TEST(Path, Lookup) {
  struct {
    const char* name;
    uint16_t parent;
    // Index into the copy's entries, or -1 when nothing matches. The parent is part of the match:
    // "b" is found under id 1 but not under the root.
    int slot;
  } const cases[] = {
      {"a", ROOT_ID, 0},   {"A", ROOT_ID, 8},  {"b", 1, 2},           {"b", ROOT_ID, -1},
      {"ghost", ROOT_ID, -1},  // free slot with matching stale name
      {"dup", ROOT_ID, 6},     // lower slot wins
      {"abcdefghijklm", ROOT_ID, 3}, {"abcdefghijkl", ROOT_ID, -1},
      {"abcdefghijklmn", ROOT_ID, -1},
  };
  // dir_lookup takes a metadata copy directly, so no mount is needed.
  const Fixture f = path_fixture();
  for (const auto& c : cases) EXPECT_EQ(dir_lookup(f.a, c.parent, c.name), c.slot) << c.name;
}

TEST(Path, EntryToInfo) {
  DirEntry e{};
  // Fills 14 bytes with no zero among them; the result must be cut to 13 characters and
  // terminated.
  e.name = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n'};
  e.start = 9;
  e.size = 700;
  e.checksum = 0x1234;
  e.type = ENTRY_FILE;
  e.parent = 3;
  EntryInfo info;
  // A nonzero fill, so a field or terminator that entry_to_info failed to set would not pass by
  // chance.
  std::memset(&info, 0x55, sizeof info);
  // Slot 15 must come out as id 16.
  entry_to_info(e, 15, &info);
  EXPECT_STREQ(info.name, "abcdefghijklm");
  EXPECT_EQ(info.id, 16);
  EXPECT_EQ(info.start, 9);
  EXPECT_EQ(info.size, 700);
  EXPECT_EQ(info.checksum, 0x1234);
  EXPECT_EQ(info.type, ENTRY_FILE);
  EXPECT_EQ(info.parent, 3);
}

}  // namespace
