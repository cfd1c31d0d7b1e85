// The user's own files, as the built program reads and writes them: an
// existing file is replaced whole or not at all, never by the image in use,
// and every input is read to its end, however it is made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/scratch_mount.h"

namespace {

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> b = read_bytes(path);
  return {b.begin(), b.end()};
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A volume holding one file of its own name: the image "notes" with /notes.
std::vector<uint8_t> notes_volume() {
  Fixture f = Fixture::formatted(8);
  f.file(f.a, 0, "notes", ROOT_ID, 5, {'a', 'b', 'c'});
  f.b = f.a;
  f.seal();
  return f.bytes();
}

struct SameFileCase {
  const char* label;
  const char* link;               // "": the image's own name; else made by make_link
  bool hard;                      // a hard link rather than a symbolic one
  std::vector<std::string> args;  // after --image notes
  const char* local;              // the local name as the message shows it
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.label; }

class SameFileAsImage : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileAsImage, NothingIsWritten) {
  const SameFileCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> before = notes_volume();
  write_bytes(dir.file("notes"), before);
  if (*c.link != '\0') {
    const int made = c.hard ? link(dir.file("notes").c_str(), dir.file(c.link).c_str())
                            : symlink("notes", dir.file(c.link).c_str());
    ASSERT_EQ(made, 0);
  }
  std::vector<std::string> args = {"--image", "notes"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = run_quivet(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: cannot create " + std::string(c.local) + ": it is the image in use\n");
  EXPECT_EQ(read_bytes(dir.file("notes")), before);
}

const SameFileCase SAME_FILE_CASES[] = {
    {"get_default_name", "", false, {"get", "/notes"}, "notes"},
    {"get_named", "", false, {"get", "/notes", "./notes"}, "./notes"},
    {"get_symlink", "via", false, {"get", "/notes", "via"}, "via"},
    {"get_hard_link", "hard", true, {"get", "/notes", "hard"}, "hard"},
    {"raw_read", "", false, {"raw-read", "notes", "8"}, "notes"},
    {"raw_read_no_size", "", false, {"raw-read", "notes"}, "notes"},
    {"raw_read_symlink", "via", false, {"raw-read", "via", "8"}, "via"},
    {"raw_read_hard_link", "hard", true, {"raw-read", "hard"}, "hard"},
};

INSTANTIATE_TEST_SUITE_P(Ways, SameFileAsImage, ::testing::ValuesIn(SAME_FILE_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// A 16 KiB volume holding the 9000-byte file /f9k.bin.
std::vector<uint8_t> f9k_volume() {
  Fixture f = Fixture::formatted(16);
  f.file(f.a, 0, "f9k.bin", ROOT_ID, 5, pattern(9000));
  f.b = f.a;
  f.seal();
  return f.bytes();
}

struct FullDiskCase {
  const char* label;
  size_t disk;                    // bytes of the small file system "tiny"
  std::vector<std::string> args;  // after --image v.img; writes tiny/NAME
  const char* name;
  std::vector<uint8_t> old;       // what tiny/NAME held before
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.label; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// A good file on a disk too full for the new content: it stays as it was,
// no temporary file is left, and the user is told.
TEST_P(FullDisk, LeavesTheOldFileWhole) {
  const FullDiskCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("tiny").c_str(), 0755), 0);
  const ScratchMount tiny(dir.file("tiny"), c.disk);
  if (!tiny.mounted()) GTEST_SKIP() << tiny.why_not();
  write_bytes(dir.file("v.img"), f9k_volume());
  const std::string local = "tiny/" + std::string(c.name);
  write_bytes(dir.file(local), c.old);
  std::vector<std::string> args = {"--image", "v.img"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(local);

  const RunResult r = run_quivet(args, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quivet: cannot write " + local + ": No space left on device\n");
  EXPECT_EQ(read_bytes(dir.file(local)), c.old);
  EXPECT_EQ(names_in(dir.file("tiny")), std::vector<std::string>{c.name});
}

const FullDiskCase FULL_DISK_CASES[] = {
    // A page for the old file, one free: the new 9000 bytes need three.
    {"get_over_notes", 8192, {"get", "/f9k.bin"}, "notes.txt",
     {'1', '5', ' ', 'b', 'y', 't', 'e', 's', ' ', 'o', 'f', ' ', 'm', 'e', '\n'}},
    // Four pages for the old backup, one free: the new 16 KiB need four.
    {"raw_read_over_backup", 20480, {"raw-read"}, "backup.kvd", Fixture::formatted(16).bytes()},
};

INSTANTIATE_TEST_SUITE_P(Writes, FullDisk, ::testing::ValuesIn(FULL_DISK_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LocalWrite, DeviceThatFailsIsReported) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  TempDir dir;
  write_bytes(dir.file("v.img"), sample_tree().bytes());
  for (const std::vector<std::string>& cmd :
       {std::vector<std::string>{"get", "/two", "/dev/full"},
        std::vector<std::string>{"raw-read", "/dev/full", "16"}}) {
    std::vector<std::string> args = {"--image", "v.img"};
    args.insert(args.end(), cmd.begin(), cmd.end());
    const RunResult r = run_quivet(args, dir.path());
    EXPECT_EQ(r.status, 1) << cmd[0];
    EXPECT_EQ(r.out, "") << cmd[0];
    EXPECT_EQ(r.err, "quivet: cannot write /dev/full: No space left on device\n") << cmd[0];
  }
}

// What a replacement keeps of the file it replaces, and what a new file gets.
TEST(LocalWrite, ReplacementKeepsModeAndLinks) {
  TempDir dir;
  write_bytes(dir.file("v.img"), sample_tree().bytes());
  const std::vector<uint8_t> one = pattern(300);
  ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
  write_bytes(dir.file("real/kept.bin"), pattern(5000, 3));
  ASSERT_EQ(chmod(dir.file("real/kept.bin").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/kept.bin", dir.file("link").c_str()), 0);

  RunResult r = run_quivet({"--image", "v.img", "get", "/one", "link"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "read 300 bytes: /one -> link\n");
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.file("real/kept.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_bytes(dir.file("real/kept.bin")), one);
  EXPECT_EQ(names_in(dir.file("real")), std::vector<std::string>{"kept.bin"});

  const mode_t mask = umask(0);
  umask(mask);
  r = run_quivet({"--image", "v.img", "get", "/one", "new.bin"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(dir.file("new.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(read_bytes(dir.file("new.bin")), one);
}

TEST(LocalWrite, TargetsThatCannotBeReplaced) {
  TempDir dir;
  write_bytes(dir.file("v.img"), sample_tree().bytes());
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  RunResult r = run_quivet({"--image", "v.img", "get", "/one", "folder"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: cannot create folder: Is a directory\n");
  EXPECT_TRUE(names_in(dir.file("folder")).empty());
  // No file can have the empty name: it cannot be created, and nothing is
  // written beside it either.
  r = run_quivet({"--image", "v.img", "raw-read", ""}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: cannot create : No such file or directory\n");
  EXPECT_EQ(names_in(dir.path()).size(), 2u);

  // A file the user may not write is never replaced, though the folder
  // would allow the rename.
  if (geteuid() != 0) GTEST_SKIP() << "the read-only file case runs as root, dropping to nobody";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("open").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("open").c_str(), 0777), 0);
  const std::vector<uint8_t> kept = pattern(40);
  write_bytes(dir.file("open/ro.bin"), kept);
  ASSERT_EQ(chmod(dir.file("open/ro.bin").c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir.file("v.img").c_str(), 0644), 0);
  RunSetup nobody;
  nobody.as_nobody = true;
  r = run_quivet_setup(nobody, {"--image", "v.img", "get", "/one", "open/ro.bin"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: cannot create open/ro.bin: Permission denied\n");
  EXPECT_EQ(read_bytes(dir.file("open/ro.bin")), kept);
}

// put of inputs that have no size to seek to, or a huge one.
struct InputCase {
  const char* label;
  const char* local;  // relative to the scratch folder, or absolute
  int status;
  const char* out;  // "" or the exact success line
  const char* err;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.label; }

class PutInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(PutInput, ReadsToTheEndOrRefuses) {
  const InputCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> before = sample_tree().bytes();
  write_bytes(dir.file("v.img"), before);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  const RunResult r = run_quivet({"--image", "v.img", "put", c.local, "/in"}, dir.path());
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.status != 0) {
    EXPECT_EQ(read_bytes(dir.file("v.img")), before);
  }
}

const InputCase INPUT_CASES[] = {
    {"endless_device", "/dev/zero", 1, "", "quivet: put: invalid argument or name\n"},
    {"empty_device", "/dev/null", 0, "wrote 0 bytes: /dev/null -> /in\n", ""},
    {"directory", "folder", 1, "", "quivet: cannot read folder: Is a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PutInput, ::testing::ValuesIn(INPUT_CASES),
                         [](const auto& info) { return std::string(info.param.label); });

// Reads back what a put stored.
std::string stored(const TempDir& dir, const std::string& remote) {
  const RunResult r = run_quivet({"--image", "v.img", "get", remote, "back"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return text_of(dir.file("back"));
}

TEST(PutInput, ProcFileIsStoredWhole) {
  TempDir dir;
  write_bytes(dir.file("v.img"), sample_tree().bytes());
  const RunResult r =
      run_quivet({"--image", "v.img", "put", "/proc/self/status", "/p"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string got = stored(dir, "/p");
  EXPECT_EQ(r.out, "wrote " + std::to_string(got.size()) + " bytes: /proc/self/status -> /p\n");
  EXPECT_EQ(got.rfind("Name:", 0), 0u) << got;
  EXPECT_NE(got.find("\nPid:"), std::string::npos) << got;
  EXPECT_EQ(got.back(), '\n');
}

TEST(PutInput, PipesAndFifosAreReadToTheirEnd) {
  TempDir dir;
  write_bytes(dir.file("v.img"), sample_tree().bytes());
  RunSetup piped;
  piped.in_data = std::string(3000, 'p') + "end\n";
  RunResult r =
      run_quivet_setup(piped, {"--image", "v.img", "put", "/dev/stdin", "/s"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 3004 bytes: /dev/stdin -> /s\n");
  EXPECT_EQ(stored(dir, "/s"), piped.in_data);

  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(dir.file("fifo").c_str(), O_WRONLY);
    if (fd < 0) return;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(write(fd, "hi\n", 3), 3);
    }
    close(fd);
  });
  r = run_quivet({"--image", "v.img", "put", "fifo", "/f"}, dir.path());
  writer.join();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote 9 bytes: fifo -> /f\n");
  EXPECT_EQ(stored(dir, "/f"), "hi\nhi\nhi\n");
}

// A sparse file of 1 TiB is refused by each caller's own limit, after
// reading one byte past the largest length any of them takes.
TEST(PutInput, HugeSparseFileIsRefusedByItsCaller) {
  TempDir dir;
  const std::vector<uint8_t> before = sample_tree().bytes();
  write_bytes(dir.file("v.img"), before);
  const int fd = open(dir.file("huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const bool sized = ftruncate(fd, off_t{1} << 40) == 0;
  close(fd);
  if (!sized) GTEST_SKIP() << "this file system takes no sparse file of 1 TiB";
  RunResult r = run_quivet({"--image", "v.img", "put", "huge", "/h"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: put: invalid argument or name\n");
  r = run_quivet({"--image", "v.img", "raw-write", "huge"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet: raw image must contain 1..65536 bytes\n");
  EXPECT_EQ(read_bytes(dir.file("v.img")), before);
}

}  // namespace
