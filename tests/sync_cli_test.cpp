// quivet-sync as a user runs it: the command line checked whole before
// anything is opened, the lock of the medium, a LOCAL_DIR that is a mount
// point, an entry this user may not read, a cartridge swapped in the
// emulated bridge between the plan and the first write, kill -9 of a pull
// at every point, and the progress line on a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/sync_tree.h"
#include "tests/support/syscall_kill.h"
#include "tests/support/terminal.h"

namespace {

RunResult sync_run(const std::vector<std::string>& args, const std::string& cwd = "") {
  return run_program(QUIVET_SYNC_BIN, args, cwd);
}

std::string help_text() { return sync_run({"--help"}).out; }

// ----- The command line -----

TEST(SyncCli, UsageErrorsPrintTheUsageAndOpenNothing) {
  TempDir dir;
  const std::string img = dir.file("never.kvd");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--bogus", "push", "a"},
      {"--image"},
      {"--device"},
      {"--image", img},
      {"--image", img, "frob", "a"},
      {"--image", img, "push"},
      {"--image", img, "push", "a", "b", "c"},
      {"--image", img, "pull"},
      {"--image", img, "pull", "/", "a", "b"},
      {"--image=" + img, "push", "a"},
      {"--image", img, "--dry-run=yes", "push", "a"},
      {"--image", img, "-nv", "push", "a"},
      {"--image", img, "push", ""},
      {"--image", img, "--", "--delete", "push", "a"},
      {"--bogus", "--help"},
  };
  const std::string usage = help_text();
  ASSERT_NE(usage.find("\nDefault device: /dev/lx47-kvd if present, otherwise /dev/ttyACM0\n"),
            std::string::npos);
  for (const std::vector<std::string>& args : cases) {
    std::string line;
    for (const std::string& a : args) line += " '" + a + "'";
    SCOPED_TRACE(line);
    const RunResult r = sync_run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(img));
  }
}

TEST(SyncCli, HelpAndVersionGoToStandardOutputAndOpenNothing) {
  TempDir dir;
  const std::string img = dir.file("never.kvd");
  const RunResult help = sync_run({"--image", img, "-n", "--help", "push"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_EQ(help.err, "");
  const RunResult version = sync_run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "quivet-sync " QUIVET_VERSION "\n");
  EXPECT_FALSE(file_exists(img));
}

// The last of --device and --image wins; "--" ends the options; the last
// of -v and -q wins.
TEST(SyncCli, LastMediumAndLastVerbosityWin) {
  TempDir dir;
  const std::string img = dir.file("c.kvd");
  write_bytes(img, medium_with({}));
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0777), 0);
  write_local(dir.file("src"), {{"a", tree_file("1")}});
  const RunResult bridge = sync_run({"--image", img, "--device", dir.file("no-such-node"), "push",
                                     dir.file("src")});
  EXPECT_EQ(bridge.status, 1);
  EXPECT_EQ(bridge.err, "quivet-sync: cannot open " + dir.file("no-such-node") +
                            ": No such file or directory\n");
  const RunResult quiet = sync_run({"--device", dir.file("no-such-node"), "--image", img, "-v",
                                    "-q", "--", "push", dir.file("src")});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  write_local(dir.file("src"), {{"b", tree_file("2")}});
  const RunResult verbose = sync_run({"--image", img, "-q", "-v", "push", dir.file("src")});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_EQ(verbose.out, "added     /b\npush: 1 added, 0 rewritten, 0 removed, 0 made\n");
}

// ----- The medium in use -----

TEST(SyncCli, MediumAnotherProgramHoldsIsRefusedWithTheOpenersLine) {
  TempDir dir;
  const std::string img = dir.file("c.kvd");
  const std::vector<uint8_t> before = medium_with({{"a", tree_file("1")}});
  write_bytes(img, before);
  ASSERT_EQ(mkdir(dir.file("src").c_str(), 0777), 0);
  write_local(dir.file("src"), {{"b", tree_file("2")}});
  // As quivet-mount holds the medium it serves.
  const int holder = open(img.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  for (const std::vector<std::string>& op : {std::vector<std::string>{"push", dir.file("src")},
                                             {"pull", dir.file("out")}}) {
    std::vector<std::string> args = {"--image", img};
    args.insert(args.end(), op.begin(), op.end());
    const RunResult r = sync_run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quivet-sync: " + img + " is in use by another process\n");
  }
  close(holder);
  EXPECT_EQ(read_bytes(img), before);
  EXPECT_FALSE(file_exists(dir.file("out")));
}

// ----- Refusals that need the system: a mount point, an unreadable entry -----

TEST(SyncCli, MountPointIsRefusedAndKeepsWhatItHolds) {
  TempDir dir;
  const std::string img = dir.file("c.kvd");
  write_bytes(img, medium_with({{"a", tree_file("1")}}));
  const std::string parent = dir.file("p");
  const std::string mnt = parent + "/mnt";
  ASSERT_EQ(mkdir(parent.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(mnt.c_str(), 0777), 0);
  // In a mount namespace of its own, so that nothing outside the test sees it.
  const std::string script = "mount -t tmpfs quivet-test '" + mnt + "' || exit 99; echo kept > '" +
                             mnt + "/f'; '" + QUIVET_SYNC_BIN + "' --image '" + img +
                             "' --delete pull '" + mnt + "'; echo \"rc=$?\"; ls -A '" + mnt +
                             "'; ls -A '" + parent + "'";
  const RunResult r = run_program("unshare", {"-m", "--propagation", "private", "sh", "-c", script});
  if (r.status != 0 || r.out.empty()) GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(r.err, "quivet-sync: " + mnt + ": is a mount point\n");
  EXPECT_EQ(r.out, "rc=1\nf\nmnt\n");
}

TEST(SyncCli, UnreadableEntryIsRefused) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string img = dir.file("c.kvd");
  const std::vector<uint8_t> before = medium_with({});
  write_bytes(img, before);
  chmod(img.c_str(), 0666);
  const std::string src = dir.file("src");
  ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
  write_local(src, {{"ok", tree_file("1")}, {"secret", tree_file("2")}, {"shut", tree_dir()}});
  chmod((src + "/secret").c_str(), 0);
  chmod((src + "/shut").c_str(), 0);
  RunSetup setup;
  setup.as_nobody = geteuid() == 0;  // the superuser reads everything
  const RunResult s = run_program_setup(setup, QUIVET_SYNC_BIN, {"--image", img, "push", src});
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "quivet-sync: cannot read " + src + "/secret: Permission denied\n"
                   "quivet-sync: cannot read " + src + "/shut: Permission denied\n");
  EXPECT_EQ(read_bytes(img), before);
}

}  // namespace

namespace {

// ----- A cartridge swapped in the bridge between the plan and the first write -----

size_t log_lines(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.compare(0, 8, "request ") == 0 ? 1 : 0;
  return n;
}

TEST(SyncCli, CartridgeSwappedInTheBridgeAfterThePlanGetsNothingWritten) {
  TempDir dir;
  const std::string a = dir.file("a.kvd");
  const std::string b = dir.file("b.kvd");
  const std::vector<uint8_t> same = tree_bytes(900, 1);
  const std::vector<uint8_t> a_bytes =
      medium_with({{"same", tree_file(same)}, {"edit", tree_file("old")}});
  const std::vector<uint8_t> b_bytes = medium_with({{"other", tree_file("b's own")}});
  write_bytes(a, a_bytes);
  write_bytes(b, b_bytes);
  const std::string src = dir.file("src");
  ASSERT_EQ(mkdir(src.c_str(), 0777), 0);
  write_local(src, {{"same", tree_file(same)}, {"edit", tree_file("new bytes")}, {"n", tree_file("n")}});
  const std::string log = dir.file("sim.log");
  // Every answer waits 100 ms: the plan's last read (request 4: identify,
  // the head in two, the compare of "same") is answered from cartridge A,
  // and the swap comes while its answer waits.
  SimProcess sim(dir.path(), a, {"--swap", b, "--delay-us", "100000", "--log", log});
  ASSERT_TRUE(sim.running());
  RunResult r;
  std::thread run([&] { r = sync_run({"--device", sim.device(), "push", src}); });
  bool sent = false;
  for (int waited = 0; waited < 20000 && !sent; ++waited) {
    if (log_lines(log) >= 4) {
      sim.signal(SIGUSR1);
      sent = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  run.join();
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quivet-sync: the medium changed\n");
  EXPECT_EQ(sim.stop(), 0);
  EXPECT_TRUE(sim_log_writes(log).empty()) << "a write reached the bridge";
  EXPECT_EQ(read_bytes(a), a_bytes);
  EXPECT_EQ(read_bytes(b), b_bytes);
}

// ----- The progress line of a long run, erased by Ctrl-C -----

TEST(SyncCli, ProgressLineOfALongPullIsErasedByCtrlC) {
  TempDir dir;
  const std::string img = dir.file("c.kvd");
  write_bytes(img, medium_with({{"a", tree_file(tree_bytes(6000, 1))}}));
  // 128-byte transfers at 4000 bytes a second: the pull takes seconds.
  SimProcess slow(dir.path(), img, {"--byte-rate", "4000", "--max-transfer", "128"});
  ASSERT_TRUE(slow.running());
  const TerminalRun t = run_on_terminal(QUIVET_SYNC_BIN, {"--device", slow.device(), "pull",
                                                          dir.file("out")},
                                        dir.path(), "xterm", 80, {SIGINT, "pull: "});
  const std::string bytes = t.bytes();
  ASSERT_TRUE(t.sent) << testing::PrintToString(bytes);
  EXPECT_NE(bytes.find(" of 7280 bytes ("), std::string::npos) << testing::PrintToString(bytes);
  EXPECT_EQ(t.signal, SIGINT);
  EXPECT_EQ(screen_of(bytes), "") << testing::PrintToString(bytes);
  EXPECT_FALSE(file_exists(dir.file("out")));
  EXPECT_EQ(slow.stop(), 0);
}

}  // namespace
