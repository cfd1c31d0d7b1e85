// A shell redirect right after the medium changed under the folder, through
// the real FUSE mount and bash: a cartridge swapped in the bridge, another
// image renamed over the image's path, an image copied over in place; at
// once, and after a quiet second. Bash restores its standard output after
// a builtin such as echo and never sees that close fail, so the open must:
// the redirect that first finds the change fails, stores nothing on either
// medium, and a file open across the change never reaches the new one.
// The next redirect works on the new medium. Where FUSE cannot mount,
// every case is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"
#include "volume/volume.h"

namespace {

RunResult bash(const std::string& command, const std::string& cwd) {
  return run_program("bash", {"-c", command}, cwd);
}

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

enum class Change {
  SWAP,         // quivet-bridge-sim --swap, SIGUSR1
  RENAMED_OVER, // mv other.kvd v.kvd
  COPIED_OVER,  // cp other.kvd v.kvd
};

struct Redirect {
  const char* name;
  const char* command;  // run in the test's folder; the mount is m
  const char* path;     // the file it writes, as the medium names it
  const char* text;     // what echo writes
  bool append;
};

const Redirect REDIRECTS[] = {
    {"NewFile", "echo x > m/new", "/new", "x\n", false},
    {"OverAFile", "echo tr > m/f", "/f", "tr\n", false},
    {"Append", "echo y >> m/a", "/a", "y\n", true},
};

struct Case {
  Change change;
  bool quiet;  // a second and more without an exchange before the redirect
  Redirect redirect;
};

std::string name_of(const Case& c) {
  const char* change = c.change == Change::SWAP           ? "Swap"
                       : c.change == Change::RENAMED_OVER ? "RenamedOver"
                                                          : "CopiedOver";
  return std::string(change) + (c.quiet ? "AfterASecond" : "AtOnce") + c.redirect.name;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return name_of(info.param); }

void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (Change change : {Change::SWAP, Change::RENAMED_OVER, Change::COPIED_OVER}) {
    for (bool quiet : {false, true}) {
      for (const Redirect& r : REDIRECTS) out.push_back({change, quiet, r});
    }
  }
  return out;
}

// The files of a volume, path to bytes; directories left out.
std::map<std::string, std::vector<uint8_t>> files_of(const VolState& s) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const VisibleEntry& e : s.tree) {
    if (e.type == ENTRY_FILE) out[e.path] = e.bytes;
  }
  return out;
}

class MountRedirect : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }

  // A 16 KiB image at path holding f and a with the texts given, and the
  // files named in extra.
  void make_image(const std::string& path, const std::string& f, const std::string& a,
                  const std::vector<std::string>& extra) {
    ASSERT_EQ(run_quivet({"--image", path, "format", "16"}).status, 0);
    std::vector<std::pair<std::string, std::string>> files = {{"f", f}, {"a", a}};
    for (const std::string& name : extra) files.push_back({name, name + " bytes\n"});
    for (const auto& [name, text] : files) {
      write_bytes(dir.file("local"), bytes_of(text));
      ASSERT_EQ(run_quivet({"--image", path, "put", dir.file("local"), "/" + name}).status, 0);
    }
  }

  TempDir dir;
};

TEST_P(MountRedirect, TheRedirectThatFirstFindsTheChangeFailsAndStoresNothing) {
  const Case& c = GetParam();
  const std::string v = dir.file("v.kvd");          // the medium mounted
  const std::string other = dir.file("other.kvd");  // the one that takes its place
  const std::string old_v = dir.file("old.kvd");    // v's file, when it is renamed over
  // a is the same, at the same blocks, on both: an append's open reads it
  // without a fault, so only a check of the medium tells them apart.
  make_image(v, "old f\n", "a\n", {});
  make_image(other, "other f\n", "a\n", {"b_only"});
  const std::vector<uint8_t> other_bytes = read_bytes(other);
  const VolState other_before = vol_state_of(other_bytes);
  ASSERT_EQ(other_before.mount, VOL_OK);
  // The path the new medium's bytes are read at, and the old one's (none
  // when it was copied over).
  const std::string new_at = c.change == Change::SWAP ? other : v;
  const std::string old_at = c.change == Change::COPIED_OVER ? ""
                             : c.change == Change::SWAP      ? v
                                                             : old_v;
  if (c.change == Change::RENAMED_OVER) {
    ASSERT_EQ(link(v.c_str(), old_v.c_str()), 0);
  }

  std::unique_ptr<SimProcess> sim;
  std::vector<std::string> medium = {"--image", v};
  if (c.change == Change::SWAP) {
    sim = std::make_unique<SimProcess>(dir.path(), v, std::vector<std::string>{"--swap", other});
    ASSERT_TRUE(sim->running());
    medium = {"--device", sim->device()};
  }
  auto m = std::make_unique<MountProcess>(medium, dir.file("m"));
  ASSERT_TRUE(m->mounted()) << m->failure();

  // A file begun before the change, written on both sides of it.
  const int across = open(m->path("held").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(across, 0);
  ASSERT_EQ(write(across, "before\n", 7), 7);
  const std::vector<uint8_t> old_bytes = read_bytes(v);

  switch (c.change) {
    case Change::SWAP: sim->signal(SIGUSR1); break;
    case Change::RENAMED_OVER: ASSERT_EQ(rename(other.c_str(), v.c_str()), 0); break;
    case Change::COPIED_OVER: write_bytes(v, other_bytes); break;
  }
  if (c.quiet) usleep(1100000);

  const RunResult first = bash(c.redirect.command, dir.path());
  EXPECT_NE(first.status, 0) << c.redirect.command << " succeeded after the change";
  EXPECT_NE(first.err.find("Input/output error"), std::string::npos) << first.err;
  EXPECT_EQ(write(across, "after\n", 6), 6);
  EXPECT_EQ(close(across), -1);
  EXPECT_EQ(errno, EIO);
  // Not a byte on either medium: the new one is as it came, the old one as
  // the change found it.
  EXPECT_EQ(read_bytes(new_at), other_bytes) << "the new medium was written";
  if (!old_at.empty()) {
    EXPECT_EQ(read_bytes(old_at), old_bytes) << "the old medium was written";
  }

  // The folder is the new medium's now, and the next redirect is stored there.
  const RunResult again = bash(c.redirect.command, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(m->unmount(), 0);
  m.reset();
  sim.reset();  // its images are whole once it has stopped

  std::map<std::string, std::vector<uint8_t>> want = files_of(other_before);
  std::vector<uint8_t>& changed = want[c.redirect.path];
  if (!c.redirect.append) changed.clear();
  changed.insert(changed.end(), c.redirect.text, c.redirect.text + std::strlen(c.redirect.text));
  const VolState now = vol_state_of(read_bytes(new_at));
  EXPECT_EQ(now.verify, VOL_OK);
  EXPECT_EQ(files_of(now), want) << vol_state_describe(now);
  if (!old_at.empty()) {
    EXPECT_EQ(read_bytes(old_at), old_bytes) << "the old medium was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, MountRedirect, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
