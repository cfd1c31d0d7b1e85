// The user unit quivet-mount@.service as the Debian package installs it,
// run the way a user's systemd runs it: its own ExecStartPre=, ExecStart=
// and ExecStopPost= lines, read from the installed file, with the
// specifiers filled in for the bridge QV-0042, as the user (nobody when the
// test runs as root), over quivet-bridge-sim, whose link stands where the
// udev rules put that bridge's. What is on the cartridge afterwards is read
// with quivet; no process may be left, and no folder mounted.
// The package checks run it (packaging/tests.cmake), with
// QUIVET_PACKAGE_ROOT the unpacked package.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/mount_guard.h"
#include "tests/service/unit_file.h"
#include "tests/service/user_service.h"
#include "tests/support/fixture.h"
#include "tests/support/mount_process.h"
#include "tests/support/run.h"

namespace {

constexpr const char* UNIT_PATH = "/usr/lib/systemd/user/quivet-mount@.service";
// A serial number with a character that systemd escapes, so that the
// escaped instance (%i) and the bridge's name (%I) differ.
constexpr const char* SERIAL = "QV-0042";
// How long the emulator and the folder may take to come up.
constexpr long START_WAIT_MS = 20000;

// The output of one of systemd's tools, without its newline: what a user
// types with systemd-escape, worked out by systemd itself.
std::string systemd_tool(const std::vector<std::string>& args) {
  const RunResult r = run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  std::string out = r.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return r.status == 0 ? out : "";
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  for (const std::string& s : list) {
    if (s == item) return true;
  }
  return false;
}

// The files in the cartridge's root, each with its bytes, read with quivet
// through the medium args name (--device LINK or --image FILE).
std::map<std::string, std::vector<uint8_t>> cartridge_files(const std::vector<std::string>& medium,
                                                            const TempDir& scratch) {
  std::map<std::string, std::vector<uint8_t>> out;
  std::vector<std::string> ls = medium;
  ls.push_back("ls");
  const RunResult list = run_quivet(ls);
  EXPECT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> w = words(line);
    if (w.size() != 2 || w[1] == "/") continue;
    std::vector<std::string> get = medium;
    get.insert(get.end(), {"get", "/" + w[0], scratch.file("got")});
    const RunResult r = run_quivet(get);
    EXPECT_EQ(r.status, 0) << r.err;
    out[w[0]] = read_bytes(scratch.file("got"));
  }
  return out;
}

std::string text_of(const std::string& path) {
  const std::vector<uint8_t> b = read_bytes(path);
  return std::string(b.begin(), b.end());
}

// A file the user holds open for writing in a child process of their own:
// opened (truncated, or made), written with data, and held until release().
class HeldFile {
 public:
  HeldFile(const ServiceUser& user, const std::string& path, const std::vector<uint8_t>& data)
      : job_{path, data, {-1, -1}, {-1, -1}} {
    if (pipe2(job_.report, O_CLOEXEC) != 0) return;
    if (pipe2(job_.hold, O_CLOEXEC) != 0) {
      close(job_.report[0]);
      close(job_.report[1]);
      return;
    }
    pid_ = fork_as(user, held, &job_);
    close(job_.report[1]);
    close(job_.hold[0]);
    hold_ = job_.hold[1];
    if (pid_ < 0 || read(job_.report[0], &write_error_, sizeof write_error_) !=
                        static_cast<ssize_t>(sizeof write_error_)) {
      write_error_ = -1;
    }
    close(job_.report[0]);
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  /// 0 when the open and the write succeeded, else their errno (-1: the
  /// child did not say).
  int write_error() const { return write_error_; }
  pid_t pid() const { return pid_; }
  /// Lets the child close the file and end; it is waited for.
  void release() {
    if (hold_ >= 0) close(hold_);
    hold_ = -1;
    if (pid_ > 0) wait_child(pid_, START_WAIT_MS);
    pid_ = -1;
  }

 private:
  struct Job {
    std::string path;
    std::vector<uint8_t> data;
    int report[2];
    int hold[2];
  };
  // In the child: the open and the write, their errno down the report
  // pipe, then the file held until the hold pipe ends.
  static int held(void* arg) {
    const Job& job = *static_cast<const Job*>(arg);
    close(job.report[0]);
    close(job.hold[1]);
    int err = 0;
    const int fd = open(job.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      err = errno;
    } else if (write(fd, job.data.data(), job.data.size()) !=
               static_cast<ssize_t>(job.data.size())) {
      err = errno;
    }
    if (write(job.report[1], &err, sizeof err) != static_cast<ssize_t>(sizeof err)) return 1;
    char c = 0;
    while (read(job.hold[0], &c, 1) > 0) {
    }
    if (fd >= 0) close(fd);
    return 0;
  }

  Job job_;
  pid_t pid_ = -1;
  int hold_ = -1;
  int write_error_ = -1;
};

struct CopyJob {
  std::string from;
  std::string to;
};

// cp, as the user: its exit status.
int copy_as(const ServiceUser& user, const std::string& from, const std::string& to) {
  CopyJob job{from, to};
  return run_as(
      user,
      [](void* arg) {
        const auto* j = static_cast<const CopyJob*>(arg);
        execl("/usr/bin/cp", "cp", j->from.c_str(), j->to.c_str(), static_cast<char*>(nullptr));
        return 127;
      },
      &job);
}

// stat of path as the user: 0 or its errno. A dead FUSE folder answers
// ENOTCONN.
int stat_as(const ServiceUser& user, const std::string& path) {
  return run_as(
      user,
      [](void* arg) {
        struct stat st {};
        return stat(static_cast<const char*>(arg), &st) == 0 ? 0 : errno;
      },
      const_cast<char*>(path.c_str()));
}

class MountService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("QUIVET_PACKAGE_ROOT");
    ASSERT_TRUE(root != nullptr && *root != '\0')
        << "QUIVET_PACKAGE_ROOT names the unpacked package (ctest -R debian_package)";
    root_ = root;
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
    unit_ = unit_file_read(root_ + UNIT_PATH);
    ASSERT_EQ(unit_.error, "");

    instance_.instance = systemd_tool({"systemd-escape", SERIAL});
    instance_.unescaped = systemd_tool({"systemd-escape", "--unescape", instance_.instance});
    ASSERT_EQ(instance_.unescaped, SERIAL) << "systemd-escape (Debian package systemd)";
    ASSERT_NE(instance_.instance, SERIAL);

    // The user's home and the stand-in for /dev belong to the user; the
    // scratch folder lets them reach both.
    ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
    home_ = std::filesystem::canonical(scratch_.path()).string() + "/home";
    user_ = service_user(home_);
    instance_.home = home_;
    for (const std::string& d : {home_, scratch_.file("dev")}) {
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
      ASSERT_EQ(chown(d.c_str(), user_.uid, user_.gid), 0);
    }
    folder_ = home_ + "/lx47-kvd/" + SERIAL;
    guard_.watch(folder_);
    ASSERT_TRUE(guard_.running());

    image_ = scratch_.file("cart.kvd");
    const RunResult f = run_quivet({"--image", image_, "format", "64"});
    ASSERT_EQ(f.status, 0) << f.err;
    ASSERT_EQ(chown(image_.c_str(), user_.uid, user_.gid), 0);
    link_ = scratch_.file("dev") + "/lx47-kvd-" + SERIAL;
    plug_in();
  }

  void TearDown() override {
    if (sim_ > 0) {
      kill(sim_, SIGTERM);
      wait_child(sim_, 5000);
    }
  }

  // The bridge plugged in: the emulator as the user, its node where udev
  // would put the bridge's name.
  void plug_in() {
    sim_ = spawn_as(user_, {QUIVET_SIM_BIN, "--link", link_, image_}, scratch_.path(),
                    scratch_.file("sim.log"));
    ASSERT_GT(sim_, 0);
    for (long waited = 0; !file_exists(link_); waited += 10) {
      ASSERT_LT(waited, START_WAIT_MS) << text_of(scratch_.file("sim.log"));
      usleep(10000);
    }
  }

  // The bridge pulled out: its node gone at once, as the tty is, and its
  // name with it, as udev takes it away.
  void unplug() {
    kill(sim_, SIGKILL);
    wait_child(sim_, 5000);
    sim_ = -1;
    unlink(link_.c_str());
  }

  // Starts the service and waits for the folder: empty, or what went wrong.
  std::string start(UserService* service) {
    const std::string error = service->start();
    if (!error.empty()) return error + "; the journal:\n" + text_of(journal_);
    for (long waited = 0; !is_mount_point(folder_); waited += 5) {
      if (waited >= START_WAIT_MS) return "the folder was not mounted: " + text_of(journal_);
      usleep(5000);
    }
    return "";
  }

  // A local file with the given bytes, for cp.
  std::string local(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = scratch_.file(name);
    write_bytes(path, bytes);
    return path;
  }

  // The folder after a stop: not mounted, and no dead mount in its place.
  void expect_folder_gone() {
    EXPECT_FALSE(is_mount_point(folder_));
    const int err = stat_as(user_, folder_);
    EXPECT_TRUE(err == 0 || err == ENOENT) << "stat of the folder: " << std::strerror(err);
  }

  // Nothing of the service runs after its stop: nothing in its process
  // group, and nothing else that came back to the test, which is left with
  // its own children (the emulator, the holder of a file).
  void expect_nothing_left(const ServiceStop& stop, const HeldFile& held) {
    EXPECT_TRUE(stop.left.empty()) << stop.left.size() << " processes left in its group";
    std::vector<pid_t> strays;
    for (pid_t pid : children_of(getpid())) {
      if (pid != sim_ && pid != held.pid()) strays.push_back(pid);
    }
    EXPECT_TRUE(strays.empty()) << strays.size() << " processes left behind";
  }

  void expect_clean_stop(const ServiceStop& stop, const HeldFile& held) {
    SCOPED_TRACE("the service's journal:\n" + text_of(journal_));
    EXPECT_EQ(stop.error, "");
    EXPECT_FALSE(stop.killed) << "the daemon outlived TimeoutStopSec=";
    expect_nothing_left(stop, held);
    std::printf("stop: the daemon ended %ld ms after SIGTERM, status %d\n", stop.ms, stop.status);
  }

  TempDir scratch_;
  MountGuard guard_;
  std::string root_;
  UnitFile unit_;
  UnitInstance instance_;
  ServiceUser user_;
  std::string home_;
  std::string folder_;
  std::string image_;
  std::string link_;
  std::string journal_ = scratch_.file("journal");
  pid_t sim_ = -1;
};

// The sandboxing keys that give a service namespaces of its own (in a
// user's manager most of them bring a user namespace too): the folder would
// be mounted where the user does not see it, or not at all.
constexpr const char* SANDBOX_KEYS[] = {
    "PrivateTmp",           "PrivateDevices",       "PrivateMounts",         "PrivateUsers",
    "PrivateNetwork",       "PrivateIPC",           "ProtectHome",           "ProtectSystem",
    "ProtectKernelTunables", "ProtectKernelModules", "ProtectKernelLogs",    "ProtectControlGroups",
    "ProtectProc",          "ProcSubset",           "ProtectClock",          "ProtectHostname",
    "ReadOnlyPaths",        "ReadWritePaths",       "InaccessiblePaths",     "ExecPaths",
    "NoExecPaths",          "TemporaryFileSystem",  "BindPaths",             "BindReadOnlyPaths",
    "MountFlags",           "MountAPIVFS",          "RootDirectory",         "RootImage",
    "DynamicUser",          "LogNamespace",         "NetworkNamespacePath",  "IPCNamespacePath",
};

// The keys that set NoNewPrivileges= or imply it: the setuid fusermount3,
// through which the folder is mounted and unmounted, would lose its rights.
constexpr const char* NO_NEW_PRIVILEGES_KEYS[] = {
    "NoNewPrivileges",   "SystemCallFilter",       "SystemCallArchitectures", "RestrictAddressFamilies",
    "RestrictNamespaces", "MemoryDenyWriteExecute", "RestrictRealtime",        "RestrictSUIDSGID",
    "LockPersonality",
};

TEST_F(MountService, BindsToTheDeviceUnitOfTheNodeItMountsInAFolderNamedAfterTheBridge) {
  // The unit's command as it stands, without the test's stand-ins.
  std::vector<std::string> starts = unit_values(unit_, "Service", "ExecStart");
  ASSERT_EQ(starts.size(), 1u);
  UnitCommand main;
  std::string error;
  ASSERT_TRUE(unit_command(starts[0], instance_, &main, &error)) << error;
  ASSERT_GE(main.argv.size(), 3u);
  ASSERT_EQ(main.argv[0], "/usr/bin/quivet-mount");
  const auto device = std::find(main.argv.begin(), main.argv.end(), "--device");
  ASSERT_TRUE(device != main.argv.end() && device + 1 != main.argv.end());
  // The name the udev rules give the bridge with this serial number.
  EXPECT_EQ(*(device + 1), std::string("/dev/lx47-kvd-") + SERIAL);
  EXPECT_EQ(main.argv.back(), folder_) << "the folder: %h/lx47-kvd/ and the bridge's name";
  EXPECT_TRUE(contains(main.argv, "-f")) << "in the foreground, for systemd to hold";

  // systemd's own name for the device unit of that node.
  const std::string dev_unit =
      systemd_tool({"systemd-escape", "--path", "--suffix=device", *(device + 1)});
  ASSERT_NE(dev_unit, "");
  for (const auto& [section, key] : {std::pair{"Unit", "BindsTo"}, std::pair{"Unit", "After"},
                                     std::pair{"Install", "WantedBy"}}) {
    std::vector<std::string> named;
    for (const std::string& v : unit_values(unit_, section, key)) {
      std::string filled;
      ASSERT_TRUE(unit_expand(v, instance_, &filled, &error)) << error;
      for (const std::string& w : words(filled)) named.push_back(w);
    }
    EXPECT_TRUE(contains(named, dev_unit)) << key << "= does not name " << dev_unit;
  }
  for (const char* key : SANDBOX_KEYS) {
    EXPECT_TRUE(unit_values(unit_, "Service", key).empty()) << key << "= hides the folder";
  }
  for (const char* key : NO_NEW_PRIVILEGES_KEYS) {
    EXPECT_TRUE(unit_values(unit_, "Service", key).empty()) << key << "= stops fusermount3";
  }
}

// The unit counts as started only once the daemon says the folder is
// mounted, which it is the moment READY=1 arrives; the status names the
// bridge; the stop is said when it begins, and not before.
TEST_F(MountService, SaysItIsReadyOnceTheFolderIsMountedAndWhenItStops) {
  UserService service(unit_, instance_, user_, root_, scratch_.file("dev"), journal_);
  ASSERT_EQ(service.start([&]() -> std::string {
    return is_mount_point(folder_) ? "" : "READY=1 came before the folder was mounted";
  }),
            "");
  const std::vector<uint8_t> a = pattern(3000, 31, 8);
  ASSERT_EQ(copy_as(user_, local("a.bin", a), folder_ + "/a.bin"), 0);
  HeldFile held(user_, folder_ + "/b.txt", pattern(500, 37, 9));
  ASSERT_EQ(held.write_error(), 0);
  const ServiceStop stop = service.stop();
  expect_clean_stop(stop, held);
  held.release();

  const auto lines_with = [](const std::vector<ServiceNotice>& notices, size_t from, size_t to,
                             const std::string& start) {
    std::vector<std::string> found;
    for (size_t i = from; i < to; ++i) {
      std::istringstream in(notices[i].text);
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
      }
    }
    return found;
  };
  const std::vector<ServiceNotice>& got = service.notices();
  const size_t before = service.notices_before_stop();
  EXPECT_EQ(lines_with(got, 0, got.size(), "READY=1").size(), 1u);
  EXPECT_EQ(lines_with(got, 0, before, "STOPPING=1").size(), 0u);
  EXPECT_EQ(lines_with(got, before, got.size(), "STOPPING=1").size(), 1u);
  const std::vector<std::string> status = lines_with(got, 0, before, "STATUS=");
  ASSERT_FALSE(status.empty());
  EXPECT_NE(status.back().find(link_), std::string::npos) << status.back();
}

TEST_F(MountService, StopAndUnplugKeepEveryClosedFileAndLeaveNothingBehind) {
  const std::vector<uint8_t> a = pattern(5000, 7, 1);
  const std::vector<uint8_t> b_old = pattern(1500, 11, 2);
  const std::vector<uint8_t> b_new = pattern(3000, 13, 3);
  const std::vector<uint8_t> c = pattern(2500, 17, 4);
  const std::vector<uint8_t> d = pattern(700, 19, 5);

  // Started, a file copied in, another open for writing: then the stop.
  bool b_committed = false;
  {
    UserService service(unit_, instance_, user_, root_, scratch_.file("dev"), journal_);
    ASSERT_EQ(start(&service), "");
    ASSERT_EQ(copy_as(user_, local("a.bin", a), folder_ + "/a.bin"), 0);
    ASSERT_EQ(copy_as(user_, local("b.txt", b_old), folder_ + "/b.txt"), 0);
    HeldFile held(user_, folder_ + "/b.txt", b_new);
    ASSERT_EQ(held.write_error(), 0);
    const ServiceStop stop = service.stop();
    expect_clean_stop(stop, held);
    expect_folder_gone();
    held.release();

    const auto files = cartridge_files({"--device", link_}, scratch_);
    ASSERT_EQ(files.count("a.bin"), 1u);
    EXPECT_EQ(files.at("a.bin"), a);
    ASSERT_EQ(files.count("b.txt"), 1u);
    b_committed = files.at("b.txt") == b_new;
    EXPECT_TRUE(b_committed || files.at("b.txt") == b_old)
        << "the file open at the stop is on the cartridge neither whole nor as it was ("
        << files.at("b.txt").size() << " bytes)";
    // Its exit status says whether everything open was committed.
    EXPECT_EQ(stop.status, b_committed ? 0 : 1) << text_of(journal_);
    const std::string log = text_of(journal_);
    if (!b_committed) {
      EXPECT_NE(log.find("quivet-mount: b.txt: not committed: "), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("quivet-mount: b.txt: committed at unmount\n"), std::string::npos) << log;
    }
    // A file closed before has nothing left to commit at the stop.
    EXPECT_EQ(log.find("quivet-mount: a.bin: "), std::string::npos) << log;
  }

  // Started again, a file copied in, another open for writing: then the
  // bridge pulled out, and the stop that the device's end makes.
  {
    UserService service(unit_, instance_, user_, root_, scratch_.file("dev"), journal_);
    ASSERT_EQ(start(&service), "");
    ASSERT_EQ(copy_as(user_, local("c.bin", c), folder_ + "/c.bin"), 0);
    HeldFile held(user_, folder_ + "/d.txt", d);
    ASSERT_EQ(held.write_error(), 0);
    unplug();
    const ServiceStop stop = service.stop();
    expect_clean_stop(stop, held);
    expect_folder_gone();
    held.release();
    // With the bridge gone nothing open can be committed, and that is said.
    EXPECT_EQ(stop.status, 1) << text_of(journal_);
    const std::string log = text_of(journal_);
    EXPECT_NE(log.find("quivet-mount: d.txt: not committed: "), std::string::npos) << log;
  }

  // Every closed file is on the cartridge, and nothing else.
  const auto files = cartridge_files({"--image", image_}, scratch_);
  std::map<std::string, std::vector<uint8_t>> expected = {
      {"a.bin", a}, {"b.txt", b_committed ? b_new : b_old}, {"c.bin", c}};
  EXPECT_EQ(files, expected);
  const RunResult verify = run_quivet({"--image", image_, "verify"});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
}

TEST_F(MountService, ADaemonThatHadToBeKilledLeavesNoDeadFolder) {
  const std::vector<uint8_t> a = pattern(4000, 23, 6);
  UserService service(unit_, instance_, user_, root_, scratch_.file("dev"), journal_);
  ASSERT_EQ(start(&service), "");
  ASSERT_EQ(copy_as(user_, local("a.bin", a), folder_ + "/a.bin"), 0);
  HeldFile held(user_, folder_ + "/b.txt", pattern(900, 29, 7));
  ASSERT_EQ(held.write_error(), 0);
  // The daemon dies the way systemd kills one that outlives its stop time,
  // and leaves its folder dead while a file in it is open; ExecStopPost=
  // takes the mount away.
  const ServiceStop stop = service.kill_now();
  EXPECT_EQ(stop.error, "");
  EXPECT_EQ(stop.status, 128 + SIGKILL);
  expect_nothing_left(stop, held);
  EXPECT_EQ(stat_as(user_, folder_), ENOTCONN);
  EXPECT_EQ(service.stop_post(), "");
  expect_folder_gone();
  held.release();

  unplug();
  const auto files = cartridge_files({"--image", image_}, scratch_);
  std::map<std::string, std::vector<uint8_t>> expected = {{"a.bin", a}};
  EXPECT_EQ(files, expected);
}

}  // namespace
