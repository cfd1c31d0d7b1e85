// "-o nonotify" is quivet-mount's own option: it is taken out of the list
// before FUSE checks it. FUSE checks the options before the medium is
// opened, so a run on a missing image shows which of the two refused it:
// the image's message (status 1) when FUSE took the rest, FUSE's own
// (status 2) when it got an option it does not know.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/run.h"

namespace {

TEST(MountNoNotify, TheOptionIsTakenOutOfTheListFuseGets) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("mnt"));
  const std::string missing = dir.file("missing.kvd");
  const std::string opened = "quivet-mount: cannot open image '" + missing +
                             "': No such file or directory\n";
  struct Case {
    std::vector<std::string> options;
    int status;
  };
  const Case cases[] = {
      {{"-o", "nonotify"}, 1},
      {{"-o", "ro,nonotify"}, 1},
      {{"-o", "nonotify,default_permissions"}, 1},
      {{"-ononotify", "-o", "ro"}, 1},
      {{"-o", "nonotify,nonotify"}, 1},
      // Only the whole word is ours.
      {{"-o", "nonotifyx"}, 2},
      {{"-o", "ro,notify"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-f", "--image", missing};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir.file("mnt"));
    const RunResult r = run_program(QUIVET_MOUNT_BIN, args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.options) << "\n" << r.err;
    if (c.status == 1) {
      EXPECT_EQ(r.err, opened);
    }
  }
  EXPECT_FALSE(file_exists(missing));
}

}  // namespace
