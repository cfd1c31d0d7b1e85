// kill -9 of a pull at every point, during its reads of the cartridge and
// during its writes of the local tree: LOCAL_DIR holds the old tree or the
// new one, and the next run cleans up what was left and finishes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "tests/support/run.h"
#include "tests/support/sync_tree.h"
#include "tests/support/syscall_kill.h"

namespace {

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

const Tree& old_tree() {
  static const Tree t = {{"a", tree_file("old a")},
                         {"d", tree_dir()},
                         {"d/x", tree_file(tree_bytes(1500, 1))},
                         {"gone", tree_file("g")}};
  return t;
}

const Tree& new_tree() {
  static const Tree t = {{"a", tree_file(tree_bytes(2000, 2))},
                         {"d", tree_dir()},
                         {"d/x", tree_file(tree_bytes(1500, 1))},
                         {"d/y", tree_file(tree_bytes(3000, 3))},
                         {"e", tree_dir()},
                         {"e/z", tree_file("")}};
  return t;
}

// Every system call in the slow sweep; a spread and the last of them (the
// local writes come at the end) otherwise.
std::vector<long> points(long total) {
  const bool all = std::getenv("QUIVET_SYNC_KILL_ALL") != nullptr;
  std::vector<long> out;
  for (long n = 1; n <= total; ++n) {
    if (all || n % 7 == 0 || n > total - 60) out.push_back(n);
  }
  return out;
}

void sweep(bool local_exists) {
  TempDir dir;
  const std::string img = dir.file("c.kvd");
  write_bytes(img, medium_with(new_tree()));
  const std::string parent = dir.file("p");
  const std::string local = parent + "/out";
  ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
  const auto reset = [&] {
    std::filesystem::remove_all(local);
    if (!local_exists) return;
    ASSERT_EQ(mkdir(local.c_str(), 0777), 0);
    write_local(local, old_tree());
  };
  const std::vector<std::string> args = {"--image", img, "--delete", "pull", local};
  reset();
  const TracedRun whole = run_killed_at_syscall(QUIVET_SYNC_BIN, args, "", 0);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.syscalls, 50);
  ASSERT_EQ(local_tree(local), new_tree());
  size_t olds = 0;
  size_t news = 0;
  for (const long n : points(whole.syscalls)) {
    SCOPED_TRACE("killed at system call " + std::to_string(n) + " of " +
                 std::to_string(whole.syscalls));
    reset();
    const TracedRun r = run_killed_at_syscall(QUIVET_SYNC_BIN, args, "", n);
    // A run's count of system calls may differ by a few from the first
    // one's (a read or write the kernel splits, a call retried): a run that
    // ends before the chosen call has finished, and must have pulled.
    if (!r.killed) {
      EXPECT_EQ(r.status, 0) << "a run not killed failed";
      EXPECT_EQ(local_tree(local), new_tree()) << "a run not killed left another tree";
      continue;
    }
    struct stat st {};
    const bool there = lstat(local.c_str(), &st) == 0;
    const Tree now = there ? local_tree(local) : Tree{};
    if (!there && !local_exists) {
      ++olds;
    } else if (there && local_exists && now == old_tree()) {
      ++olds;
    } else if (there && now == new_tree()) {
      ++news;
    } else {
      ADD_FAILURE() << "LOCAL_DIR holds neither tree:" << tree_describe(now);
    }
    const RunResult next = run_program(QUIVET_SYNC_BIN, args);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(local_tree(local), new_tree());
    EXPECT_EQ(names_in(parent), std::set<std::string>{"out"}) << "left over after the next run";
  }
  std::printf("[ cases    ] %s LOCAL_DIR: %ld system calls; killed at %zu, old tree left %zu "
              "times, new %zu\n",
              local_exists ? "existing" : "new", whole.syscalls, olds + news, olds, news);
  EXPECT_GT(olds, 0u);
  EXPECT_GT(news, 0u);
}

TEST(SyncPullKill, KilledAtAnySystemCallLeavesTheOldTreeOrTheNew) { sweep(true); }

TEST(SyncPullKill, KilledAtAnySystemCallLeavesNoFolderOrTheNewOne) { sweep(false); }

}  // namespace
