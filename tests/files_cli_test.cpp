// The file-system commands run as a user runs them, on image files, with
// exact output.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/vol_state.h"

namespace {

// A scratch folder holding the image vol.img.
struct Image {
  // Must stay declared before path: members are initialised in declaration order, and path's
  // initialiser calls dir.file().
  TempDir dir;
  std::string path = dir.file("vol.img");
  explicit Image(const std::vector<uint8_t>& bytes) { write_bytes(path, bytes); }
  explicit Image(const Fixture& f) : Image(f.bytes()) {}
  // Takes args by value because it puts the image option in front: {"ls"} becomes {"--image",
  // path, "ls"}. The run works inside dir, so relative local names such as "out" land in the
  // scratch folder and go away with it.
  RunResult q(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--image", path});
    return run_quivet(args, dir.path());
  }
};

struct Expect {
  const char* label;
  std::vector<std::string> args;
  int status;
  const char* out;
  const char* err;
};

// Rows run in order on one image, so a row sees what the earlier ones changed. The checks are
// non-fatal: a wrong row is reported by its label and the rest still run.
void check_all(const Image& img, const std::vector<Expect>& cases) {
  for (const Expect& c : cases) {
    const RunResult r = img.q(c.args);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
}

TEST(FilesCli, ListAndVerify) {
  const Image img(sample_tree());
  // A listing line is the name padded to 12 columns, then the size right-aligned in 6, or a "/"
  // for a directory. "one" gets 9 spaces of padding, and 300 gets 3 more before it. ls answers
  // "not found" for a missing leaf, a missing directory on the way and an invalid name alike.
  // verify puts its line per file on stderr and only the verdict on stdout; directories get no
  // line.
  check_all(img, {
      {"root in slot order", {"ls"}, 0,
       "one            300\n"
       "sub         /\n"
       "empty            0\n"
       "two            700\n", ""},
      {"root spelled out", {"ls", "/"}, 0,
       "one            300\nsub         /\nempty            0\ntwo            700\n", ""},
      {"subdirectory", {"ls", "sub/"}, 0, "inner            5\n", ""},
      {"one file", {"ls", "/sub/inner"}, 0, "inner            5\n", ""},
      {"missing leaf", {"ls", "/nothing"}, 1, "", "quivet: ls: not found\n"},
      {"missing way", {"ls", "/nodir/x"}, 1, "", "quivet: ls: not found\n"},
      {"invalid leaf", {"ls", "/bad name"}, 1, "", "quivet: ls: not found\n"},
      {"verify", {"verify"}, 0, "FTV2 verify: OK\n",
       "checksum OK:   one (300 bytes)\n"
       "checksum OK:   empty (0 bytes)\n"
       "checksum OK:   two (700 bytes)\n"
       "checksum OK:   inner (5 bytes)\n"},
  });
}

TEST(FilesCli, EmptyVolume) {
  const Image img(Fixture::formatted(8));
  // An empty root is a success with no output, not an error.
  check_all(img, {
      {"ls", {"ls"}, 0, "", ""},
      {"verify", {"verify"}, 0, "FTV2 verify: OK\n", ""},
  });
}

TEST(FilesCli, VerifyStopsAtTheFirstBadFile) {
  Fixture f = Fixture::formatted(16);
  // The number before the data is the first block. With 256-byte blocks, 300 bytes fill blocks 5
  // and 6, 257 bytes fill 7 and 8, and 256 bytes fill just 9, so the files do not overlap.
  f.file(f.a, 1, "good1", ROOT_ID, 5, pattern(300));
  // Flips one bit of the stored checksum and leaves the data alone, so the metadata still mounts
  // and only the check of this file fails.
  f.file(f.a, 3, "bad", ROOT_ID, 7, pattern(257)).checksum ^= 1;
  f.file(f.a, 5, "good5", ROOT_ID, 9, pattern(256));
  // Copied after the entries are complete, so both metadata copies hold the same bad checksum and
  // the result does not depend on which one is mounted. Sealing comes after the last edit.
  f.b = f.a;
  f.seal();
  const Image img(f);
  // good5 must not show up: verify ends at the bad file in slot 3, and stdout stays empty because
  // there is no verdict to print.
  check_all(img, {
      {"verify", {"verify"}, 1, "",
       "checksum OK:   good1 (300 bytes)\n"
       "checksum FAIL: bad\n"
       "quivet: verify: file checksum mismatch\n"},
      {"get of the bad file", {"get", "/bad", "out"}, 1, "",
       "quivet: get: /bad: file checksum mismatch\n"},
  });
  // The mismatch must not leave a local file with the bad contents.
  EXPECT_FALSE(file_exists(img.dir.file("out")));
}

TEST(FilesCli, FailedMountMessages) {
  Fixture f = Fixture::formatted(8);
  // Only the two metadata copies lose their magic. The superblock still marks the medium as FTV2,
  // hence "corrupt" here and "not an FTV2 volume" for the all-zero image below.
  f.a.magic = {'X', 'X', 'X', 'X'};
  f.b.magic = {'X', 'X', 'X', 'X'};
  f.seal();
  const Image corrupt(f);
  // Gives put a readable source, so that its failure can only come from the mount.
  write_bytes(corrupt.dir.file("local"), {1, 2, 3});
  // verify and put follow the mount message with a line of their own; the other commands print the
  // mount message alone.
  check_all(corrupt, {
      {"verify", {"verify"}, 1, "",
       "quivet: corrupt FTV2 metadata\nquivet: verify: corrupt FTV2 metadata\n"},
      {"put", {"put", "local", "x"}, 1, "",
       "quivet: corrupt FTV2 metadata\nquivet: put: corrupt FTV2 metadata\n"},
      {"ls", {"ls"}, 1, "", "quivet: corrupt FTV2 metadata\n"},
      {"get", {"get", "x"}, 1, "", "quivet: corrupt FTV2 metadata\n"},
      {"rm", {"rm", "x"}, 1, "", "quivet: corrupt FTV2 metadata\n"},
      {"mkdir", {"mkdir", "x"}, 1, "", "quivet: corrupt FTV2 metadata\n"},
      {"rmdir", {"rmdir", "x"}, 1, "", "quivet: corrupt FTV2 metadata\n"},
  });
  const Image blank(std::vector<uint8_t>(8192, 0));
  check_all(blank, {{"ls", {"ls"}, 1, "", "quivet: not an FTV2 volume\n"}});
}

// Stored names with bytes a terminal would act on are shown escaped, and
// the column width counts what is shown.
TEST(FilesCli, HostileNamesAreEscaped) {
  Fixture f = Fixture::formatted(16);
  // Both copies get the same entries, so the listing is the same whichever copy is mounted.
  for (MetaBlock* c : {&f.a, &f.b}) {
    f.file(*c, 0, "\x1b[31mred", ROOT_ID, 5, pattern(5));
    f.dir(*c, 1, "a\\b", ROOT_ID);
    f.file(*c, 2, "\x07\xff", ROOT_ID, 6, pattern(2));
    f.file(*c, 3, "x\ry", ROOT_ID, 7, pattern(1));
    f.file(*c, 4, "\x01\x02\x03x", ROOT_ID, 8, pattern(3));  // wider than the column
  }
  f.seal();
  const Image img(f);
  // Widths are those of the escaped text. "\x1b[31mred" shows as 11 characters and gets one space
  // of padding to reach 12. The last name shows as 13, so it gets none and pushes its size one
  // column to the right. The backslash is escaped too, as \x5c, so a real one cannot be mistaken
  // for the start of an escape.
  check_all(img, {
      {"ls", {"ls"}, 0,
       "\\x1b[31mred      5\n"
       "a\\x5cb      /\n"
       "\\x07\\xff         2\n"
       "x\\x0dy           1\n"
       "\\x01\\x02\\x03x     3\n", ""},
      {"verify", {"verify"}, 0, "FTV2 verify: OK\n",
       "checksum OK:   \\x1b[31mred (5 bytes)\n"
       "checksum OK:   \\x07\\xff (2 bytes)\n"
       "checksum OK:   x\\x0dy (1 bytes)\n"
       "checksum OK:   \\x01\\x02\\x03x (3 bytes)\n"},
  });
}

TEST(FilesCli, PutGetRoundTrip) {
  const Image img(Fixture::formatted(16));
  // 1000 bytes take four blocks, the last holding 232, so the round trip covers a partly filled
  // block.
  const std::vector<uint8_t> data = pattern(1000, 13, 3);
  write_bytes(img.dir.file("data.bin"), data);
  write_bytes(img.dir.file("nothing"), {});
  // Later rows need the directory and files made by earlier ones. Without a local name, get uses
  // the last part of the volume path: /docs/d.bin goes to d.bin. A trailing slash leaves that part
  // empty, which fails unless a local name is given. Messages repeat paths as typed, slashes
  // included.
  check_all(img, {
      {"mkdir", {"mkdir", "/docs/"}, 0, "mkdir: /docs/: OK\n", ""},
      {"put", {"put", "data.bin", "/docs/d.bin"}, 0, "wrote 1000 bytes: data.bin -> /docs/d.bin\n",
       ""},
      {"put empty", {"put", "nothing", "e"}, 0, "wrote 0 bytes: nothing -> e\n", ""},
      {"ls", {"ls", "/docs"}, 0, "d.bin         1000\n", ""},
      {"get to a name", {"get", "/docs/d.bin", "back.bin"}, 0,
       "read 1000 bytes: /docs/d.bin -> back.bin\n", ""},
      {"get without local", {"get", "/docs/d.bin"}, 0, "read 1000 bytes: /docs/d.bin -> d.bin\n",
       ""},
      {"get empty", {"get", "e"}, 0, "read 0 bytes: e -> e\n", ""},
      {"get trailing slash with local", {"get", "/docs/d.bin/", "again"}, 0,
       "read 1000 bytes: /docs/d.bin/ -> again\n", ""},
      {"get trailing slash without local", {"get", "/docs/d.bin/"}, 1, "", ""},
      {"get with an empty local", {"get", "/docs/d.bin", ""}, 1, "", ""},
  });
  EXPECT_EQ(read_bytes(img.dir.file("back.bin")), data);
  EXPECT_EQ(read_bytes(img.dir.file("d.bin")), data);
  EXPECT_EQ(read_bytes(img.dir.file("again")), data);
  EXPECT_TRUE(file_exists(img.dir.file("e")));
  EXPECT_TRUE(read_bytes(img.dir.file("e")).empty());
  // The two runs without a local name left nothing behind, not even a
  // temporary file.
  std::set<std::string> names;
  // Directory iteration has no fixed order, so the names go into a set. Comparing the whole set
  // catches a stray file under whatever name.
  for (const auto& entry : std::filesystem::directory_iterator(img.dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"vol.img", "data.bin", "nothing", "back.bin", "d.bin",
                                          "e", "again"}));
}

TEST(FilesCli, PutMessages) {
  const Image img(sample_tree());
  write_bytes(img.dir.file("small"), pattern(10));
  // 64257 is 251 x 256 + 1, one byte more than a 64 KiB volume can hold: 256 blocks less the
  // superblock and four metadata blocks. It is refused as an invalid argument, not as lack of
  // space.
  write_bytes(img.dir.file("huge"), pattern(64257));
  // 16000 bytes need 63 blocks. The size itself is accepted, but this volume lacks the room, so
  // the error is the other one.
  write_bytes(img.dir.file("big"), pattern(16000));
  const std::vector<uint8_t> before = read_bytes(img.path);
  check_all(img, {
      {"directory", {"put", "small", "/sub/"}, 1, "", "quivet: put: is a directory\n"},
      {"root", {"put", "small", "/"}, 1, "", "quivet: put: invalid argument or name\n"},
      {"bad name", {"put", "small", "/bad name"}, 1, "", "quivet: put: invalid argument or name\n"},
      {"missing way", {"put", "small", "/nodir/x"}, 1, "", "quivet: put: not found\n"},
      {"file on the way", {"put", "small", "/one/x"}, 1, "", "quivet: put: not a directory\n"},
      {"too large", {"put", "huge", "x"}, 1, "", "quivet: put: invalid argument or name\n"},
      {"no room", {"put", "big", "x"}, 1, "", "quivet: put: no space / no free inode\n"},
  });
  // Refused puts must leave the image identical to the byte, not merely still mountable.
  EXPECT_EQ(read_bytes(img.path), before);
  const RunResult missing = img.q({"put", "absent", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  // Only the start is compared, so the reason after the file name is left open.
  EXPECT_EQ(missing.err.rfind("quivet: cannot open absent: ", 0), 0u) << missing.err;
  EXPECT_EQ(read_bytes(img.path), before);
}

TEST(FilesCli, GetMessages) {
  const Image img(sample_tree());
  // Unlike put, get names the volume path in its errors, exactly as typed, double slash included.
  // It also tells a file on the way and a bad name apart, where ls says "not found".
  check_all(img, {
      {"directory", {"get", "/sub"}, 1, "", "quivet: get: /sub: is a directory\n"},
      {"missing", {"get", "//nothing"}, 1, "", "quivet: get: //nothing: not found\n"},
      {"file on the way", {"get", "/one/x", "o"}, 1, "", "quivet: get: /one/x: not a directory\n"},
      {"bad name", {"get", "/bad*"}, 1, "", "quivet: get: /bad*: invalid argument or name\n"},
  });
  // "sub" is the name get would have derived from /sub, and "o" the one it was given; neither
  // failure may create its file.
  EXPECT_FALSE(file_exists(img.dir.file("sub")));
  EXPECT_FALSE(file_exists(img.dir.file("o")));
}

TEST(FilesCli, ModifyMessages) {
  const Image img(sample_tree());
  // Order matters: sub cannot be removed until inner is gone. /sub/one is allowed although the
  // root holds a file called one, since names need only be unique within their directory.
  // "thirteen.text" has 13 characters and is refused.
  check_all(img, {
      {"rm a directory", {"rm", "/sub"}, 1, "", "quivet: rm: is a directory\n"},
      {"rmdir a file", {"rmdir", "/one"}, 1, "", "quivet: rmdir: not a directory\n"},
      {"rmdir the root", {"rmdir", "/"}, 1, "", "quivet: rmdir: invalid argument or name\n"},
      {"rmdir slashes", {"rmdir", "//"}, 1, "", "quivet: rmdir: invalid argument or name\n"},
      {"rmdir not empty", {"rmdir", "sub"}, 1, "", "quivet: rmdir: directory not empty\n"},
      {"mkdir over a file", {"mkdir", "one"}, 1, "", "quivet: mkdir: already exists\n"},
      {"mkdir over a dir", {"mkdir", "/sub/"}, 1, "", "quivet: mkdir: already exists\n"},
      {"mkdir long name", {"mkdir", "/thirteen.text"}, 1, "",
       "quivet: mkdir: invalid argument or name\n"},
      {"mkdir in a file", {"mkdir", "/one/d"}, 1, "", "quivet: mkdir: not a directory\n"},
      {"rm missing", {"rm", "/sub/nothing"}, 1, "", "quivet: rm: not found\n"},
      {"mkdir same name elsewhere", {"mkdir", "/sub/one"}, 0, "mkdir: /sub/one: OK\n", ""},
      {"rmdir it", {"rmdir", "/sub/one/"}, 0, "rmdir: /sub/one/: OK\n", ""},
      {"rm", {"rm", "sub/inner"}, 0, "rm: sub/inner: OK\n", ""},
      {"rm again", {"rm", "sub/inner"}, 1, "", "quivet: rm: not found\n"},
      {"rmdir now empty", {"rmdir", "sub"}, 0, "rmdir: sub: OK\n", ""},
      {"ls", {"ls"}, 0, "one            300\nempty            0\ntwo            700\n", ""},
  });
  // Four rows change the volume: one mkdir, two rmdir and one rm. The generation matches that
  // count, so the refused commands must not have advanced it.
  EXPECT_EQ(vol_state_of(read_bytes(img.path)).generation, 4);
}

}  // namespace
