// Damaged and foreign images: every command that would change the volume
// refuses with the mount's message and leaves the image byte for byte.
#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tests/support/run.h"

namespace {

// One damaged image and the reason the mount gives for it, without the program's prefix or the
// newline. The label only tells the cases apart in a failure.
struct BadImage {
  const char* label;
  std::vector<uint8_t> bytes;
  const char* message;
};

// Apart from the word sum case, an image built by editing a fixture is sealed again after the
// edit, so that the damage under test is what gets refused and not a stale checksum.
std::vector<BadImage> bad_images() {
  std::vector<BadImage> images;
  images.push_back({"blank", std::vector<uint8_t>(8192, 0), "not an FTV2 volume"});
  images.push_back({"empty file", {}, "I/O error"});
  images.push_back({"shorter than both copies", Fixture::formatted(10).bytes(), "I/O error"});
  images.back().bytes.resize(1000);

  Fixture sum = Fixture::formatted(10);
  sum.sb.reserved[7] = 1;  // not resealed: the word sum breaks
  images.push_back({"superblock word sum", sum.bytes(), "not an FTV2 volume"});
  Fixture size = Fixture::formatted(10);
  // The block count and the last block agree with each other, which leaves the size itself as the
  // only fault.
  size.sb.total_blocks = 48;
  size.sb.last_block = 47;
  size.seal();
  images.push_back({"unknown size", size.bytes(), "not an FTV2 volume"});

  Fixture cycle = Fixture::formatted(10);
  // Each directory names the other as its parent, so neither leads to the root. Both copies get
  // the damage, or the mount could use the good one.
  for (MetaBlock* c : {&cycle.a, &cycle.b}) {
    cycle.dir(*c, 0, "loop", 2);
    cycle.dir(*c, 1, "back", 1);
  }
  cycle.seal();
  images.push_back({"directory cycle in both copies", cycle.bytes(), "corrupt FTV2 metadata"});
  Fixture overlap = Fixture::formatted(10);
  for (MetaBlock* c : {&overlap.a, &overlap.b}) {
    overlap.file(*c, 0, "a", ROOT_ID, 5, pattern(600));  // blocks 5-7
    overlap.file(*c, 1, "b", ROOT_ID, 7, pattern(10));
  }
  overlap.seal();
  images.push_back({"files sharing a block in both copies", overlap.bytes(),
                    "corrupt FTV2 metadata"});
  Fixture outside = Fixture::formatted(8);
  // 300 bytes take two blocks of 256, here 31 and 32, while an 8 KiB volume ends at block 31.
  outside.file(outside.a, 0, "far", ROOT_ID, 31, pattern(300));  // one block past the end
  // The copy is taken first and its magic changed after, so a keeps the bad file and b is not
  // recognised: neither can be used.
  outside.b = outside.a;
  outside.b.magic = {'D', 'I', 'R', '3'};
  outside.seal();
  images.push_back({"file past the end, other copy foreign", outside.bytes(),
                    "corrupt FTV2 metadata"});
  return images;
}

TEST(BadImage, ChangingCommandsWriteNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {"put", "local.bin", "/x"}, {"rm", "/a"}, {"mkdir", "/d"}, {"rmdir", "/loop"}};
  for (const BadImage& image : bad_images()) {
    for (const std::vector<std::string>& command : commands) {
      // A fresh directory for each pair of image and command, so no run sees what another left
      // behind.
      TempDir dir;
      // The source file for put exists, so a put can fail only because of the image.
      write_bytes(dir.file("local.bin"), pattern(100));
      write_bytes(dir.file("v.img"), image.bytes);
      std::vector<std::string> args = {"--image", "v.img"};
      args.insert(args.end(), command.begin(), command.end());
      const RunResult r = run_quivet(args, dir.path());
      const std::string line = std::string("quivet: ") + image.message + "\n";
      // put reports the reason twice, the second time under its own name. A blank image gives
      // "quivet: not an FTV2 volume" and then "quivet: put: not an FTV2 volume".
      const std::string want = command[0] == "put" ? line + "quivet: put: " + image.message + "\n"
                                                   : line;
      EXPECT_EQ(r.status, 1) << image.label << ", " << command[0];
      EXPECT_EQ(r.out, "") << image.label << ", " << command[0];
      EXPECT_EQ(r.err, want) << image.label << ", " << command[0];
      EXPECT_EQ(read_bytes(dir.file("v.img")), image.bytes) << image.label << ", " << command[0];
    }
  }
}

// Without SIZE_KIB the length has to come from a valid volume. The message is therefore the same
// for every kind of damage, and the refusal comes before the output file is created.
TEST(BadImage, RawReadWithoutSizeNeedsOneAndCreatesNothing) {
  for (const BadImage& image : bad_images()) {
    TempDir dir;
    write_bytes(dir.file("v.img"), image.bytes);
    const RunResult r = run_quivet({"--image", "v.img", "raw-read", "out.bin"}, dir.path());
    EXPECT_EQ(r.status, 1) << image.label;
    EXPECT_EQ(r.err, "quivet: raw-read needs SIZE_KIB when the cartridge is not valid FTV2\n")
        << image.label;
    EXPECT_FALSE(file_exists(dir.file("out.bin"))) << image.label;
    EXPECT_EQ(read_bytes(dir.file("v.img")), image.bytes) << image.label;
  }
}

}  // namespace
