// quivet-mount against a model of its files: seeded random operations
// through the real FUSE mount, on volumes made by seeded random work, with
// every read checked against what the model says each file holds. The
// operations are those programs make: whole rewrites, writes in place,
// appends, truncation up and down, mappings synced or written back at
// munmap after the close, renames, unlinks (also of open files), fsync and
// shell redirects. A change may be refused for lack of room or of a slot;
// it must then leave the file as it was, and the model says what that is.
// The medium after the unmount must verify and hold the model's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/mount_process.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/layout.h"

namespace {

// What the folder must show: every file's bytes and every directory, by
// path from the root without the leading slash.
struct Model {
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> dirs;

  size_t entries() const { return files.size() + dirs.size(); }
  bool is_dir(const std::string& p) const { return dirs.count(p) != 0; }
};

Model model_of(const std::vector<uint8_t>& medium) {
  const VolState state = vol_state_of(medium);
  EXPECT_EQ(state.mount, VOL_OK);
  Model m;
  for (const VisibleEntry& e : state.tree) {
    if (e.type == ENTRY_DIR) {
      m.dirs.insert(e.path.substr(1));
    } else {
      EXPECT_EQ(e.read, VOL_OK) << e.path;
      m.files[e.path.substr(1)] = e.bytes;
    }
  }
  return m;
}

// The figures a run prints: what was done and what was refused.
struct Figures {
  int ops = 0;
  int reads = 0;
  int refused = 0;
  int late_mappings = 0;
};

// A descriptor closed on every path out of a check.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now: 0 or the errno.
  int close_now() {
    const int rc = close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

class ModelRun {
 public:
  ModelRun(uint64_t seed, const std::string& root, const std::string& local, const std::string& log)
      : rng_(seed * 7919 + 17), root_(root), local_(local), log_(log) {}

  Model model;
  Figures figures;

  // One operation drawn at random, checked as it goes and after.
  void step() {
    ++figures.ops;
    const std::string p = draw_file_path();
    if (p.empty()) return;
    const unsigned kind = static_cast<unsigned>(rng_() % 12);
    SCOPED_TRACE("op " + std::to_string(figures.ops) + " (kind " + std::to_string(kind) + ") on " + p);
    switch (kind) {
      case 0:
      case 1: rewrite(p); break;
      case 2: write_in_place(p); break;
      case 3: append(p); break;
      case 4: truncate_by_path(p); break;
      case 5: mapped(p, rng_() % 2 == 0); break;
      case 6: rename_to(p, draw_file_path()); break;
      case 7: unlink_plain(p); break;
      case 8: unlink_open(p); break;
      case 9:
      case 10: redirect(p); break;
      default: read_check(p); break;
    }
    check_file(p);
  }

  // Every directory lists what the model holds, and every file reads whole.
  void check_tree() {
    std::map<std::string, std::set<std::string>> children;
    children[""];
    for (const std::string& d : model.dirs) children[d];
    const auto add = [&](const std::string& p) {
      const size_t slash = p.rfind('/');
      children[slash == p.npos ? "" : p.substr(0, slash)].insert(
          slash == p.npos ? p : p.substr(slash + 1));
    };
    for (const auto& [p, bytes] : model.files) add(p);
    for (const std::string& d : model.dirs) add(d);
    for (const auto& [dir, names] : children) {
      EXPECT_EQ(listed(dir.empty() ? root_ : root_ + "/" + dir), names) << "directory /" << dir;
    }
    for (const auto& [p, bytes] : model.files) check_file(p);
  }

 private:
  std::string at(const std::string& p) const { return root_ + "/" + p; }

  // A file path in the root or a directory of the model, never a
  // directory itself; empty when the draw lands on one.
  std::string draw_file_path() {
    static const char* const LEAVES[] = {"a", "b", "c.txt", "m1", "m2", "e"};
    std::vector<std::string> dirs = {""};
    dirs.insert(dirs.end(), model.dirs.begin(), model.dirs.end());
    const std::string& dir = dirs[rng_() % dirs.size()];
    const std::string p = (dir.empty() ? "" : dir + "/") + LEAVES[rng_() % 6];
    return model.is_dir(p) ? "" : p;
  }

  std::vector<uint8_t> draw_bytes() {
    size_t size = 0;
    switch (rng_() % 5) {
      case 0: size = rng_() % 300; break;
      case 1:
      case 2: size = rng_() % 3000; break;
      case 3: size = 3000 + rng_() % 6000; break;
      default: size = rng_() % 20000; break;
    }
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng_());
    return bytes;
  }

  // Letters only, for a shell's printf.
  std::vector<uint8_t> draw_text() {
    std::vector<uint8_t> bytes = draw_bytes();
    bytes.resize(std::min<size_t>(bytes.size(), 6000));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>('a' + b % 26);
    return bytes;
  }

  bool exists(const std::string& p) const { return model.files.count(p) != 0; }
  bool slot_full() const { return model.entries() >= static_cast<size_t>(ENTRY_SLOTS); }

  // An open that creates p: fails with ENOSPC when p is new and the
  // volume's 16 slots are taken, and may fail so when no block is left for
  // the new empty version. The descriptor, or -1.
  int open_creating(const std::string& p, int flags) {
    const int fd = open(at(p).c_str(), flags | O_CREAT, 0644);
    const int err = errno;
    if (!exists(p) && slot_full()) {
      EXPECT_EQ(fd, -1) << "a 17th entry";
      EXPECT_EQ(err, ENOSPC);
      if (fd >= 0) close(fd);
      return -1;
    }
    if (fd < 0) {
      refusal(err);
      ++figures.refused;
    }
    return fd;
  }

  // The end of a changed file: its bytes when every call succeeded, and
  // what was last committed when a write was refused for lack of room.
  void settle(const std::string& p, bool refused, const std::vector<uint8_t>& written,
              const std::vector<uint8_t>* committed) {
    if (refused) ++figures.refused;
    const std::vector<uint8_t>* final_bytes = refused ? committed : &written;
    if (final_bytes == nullptr) {
      model.files.erase(p);
    } else {
      model.files[p] = *final_bytes;
    }
  }

  // The end of a changed file whose fsync, msync or close failed with no
  // write refused: the kernel reports there a write-back failure it kept
  // from an earlier use of the file, so the commit may have landed or not.
  // Either state is allowed, whole; the model takes the one the file holds.
  void settle_either(const std::string& p, const std::vector<uint8_t>& written,
                     const std::vector<uint8_t>* committed) {
    ++figures.refused;
    struct stat st {};
    if (stat(at(p).c_str(), &st) != 0) {
      EXPECT_EQ(committed, nullptr) << p << " is gone";
      model.files.erase(p);
      return;
    }
    const std::vector<uint8_t> got = read_bytes(at(p));
    EXPECT_TRUE(got == written || (committed != nullptr && got == *committed))
        << p << " holds " << got.size() << " bytes that neither its new nor its old state has";
    model.files[p] = got;
  }

  // A failed call of a change: only ENOSPC (no room) may refuse one.
  static bool refusal(int err) {
    EXPECT_EQ(err, ENOSPC) << std::strerror(err);
    return true;
  }

  // Writes bytes at off in chunks; false at the first refusal. (The kernel
  // may split a write at a page: the part before a refused one is then
  // written, and the call returns its count.)
  bool pwrite_all(int fd, const std::vector<uint8_t>& bytes, off_t off) {
    for (size_t done = 0; done < bytes.size();) {
      const size_t n = std::min<size_t>(bytes.size() - done, 1 + rng_() % 5000);
      const ssize_t w = pwrite(fd, bytes.data() + done, n, off + static_cast<off_t>(done));
      if (w < 0) return !refusal(errno);
      EXPECT_GT(w, 0);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }

  // O_TRUNC, writes in chunks, maybe an fsync half way, close.
  void rewrite(const std::string& p) {
    const std::vector<uint8_t> old_bytes = exists(p) ? model.files[p] : std::vector<uint8_t>{};
    const bool existed = exists(p);
    Fd fd(open_creating(p, O_WRONLY | O_TRUNC));
    if (fd.fd < 0) return;
    const std::vector<uint8_t> bytes = draw_bytes();
    const size_t half = bytes.size() / 2;
    std::vector<uint8_t> committed = old_bytes;
    bool has_committed = existed;
    bool refused = false;
    const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + static_cast<long>(half));
    if (!pwrite_all(fd.fd, first, 0)) {
      refused = true;
    } else if (rng_() % 3 == 0) {
      if (fsync(fd.fd) != 0) {
        refusal(errno);
        fd.close_now();
        return settle_either(p, first, has_committed ? &committed : nullptr);
      }
      committed = first;
      has_committed = true;
    }
    if (!refused) {
      const std::vector<uint8_t> rest(bytes.begin() + static_cast<long>(half), bytes.end());
      refused = !pwrite_all(fd.fd, rest, static_cast<off_t>(half));
    }
    const int closed = fd.close_now();
    if (closed != 0 && !refused) {
      refusal(closed);
      return settle_either(p, bytes, has_committed ? &committed : nullptr);
    }
    settle(p, refused, bytes, has_committed ? &committed : nullptr);
  }

  // Writes at random places of an existing file, reads back through the same
  // descriptor, truncates up or down, closes.
  void write_in_place(const std::string& p) {
    if (!exists(p)) return rewrite(p);
    const std::vector<uint8_t> old_bytes = model.files[p];
    Fd fd(open(at(p).c_str(), O_RDWR));
    ASSERT_GE(fd.fd, 0) << std::strerror(errno);
    std::vector<uint8_t> now = old_bytes;
    bool refused = false;
    for (int k = 1 + static_cast<int>(rng_() % 3); k > 0 && !refused; --k) {
      if (rng_() % 4 == 0) {
        const size_t size = rng_() % (now.size() + 2000);
        if (ftruncate(fd.fd, static_cast<off_t>(size)) != 0) {
          // Refused at once, as a truncation by name is, and nothing of it
          // done: what this open wrote before it stands, and is committed.
          refusal(errno);
          ++figures.refused;
          break;
        }
        now.resize(size);
        continue;
      }
      const size_t off = rng_() % (now.size() + 500);
      std::vector<uint8_t> bytes = draw_bytes();
      bytes.resize(std::min<size_t>(bytes.size(), 1500));
      if (!pwrite_all(fd.fd, bytes, static_cast<off_t>(off))) {
        refused = true;
        break;
      }
      // (A write of no bytes leaves the size alone, wherever it points.)
      if (!bytes.empty() && now.size() < off + bytes.size()) now.resize(off + bytes.size());
      std::copy(bytes.begin(), bytes.end(), now.begin() + static_cast<long>(off));
      check_through(fd.fd, now);
    }
    const int closed = fd.close_now();
    if (closed != 0 && !refused) {
      refusal(closed);
      return settle_either(p, now, &old_bytes);
    }
    settle(p, refused, now, &old_bytes);
  }

  void append(const std::string& p) {
    const bool existed = exists(p);
    const std::vector<uint8_t> old_bytes = existed ? model.files[p] : std::vector<uint8_t>{};
    Fd fd(open_creating(p, O_WRONLY | O_APPEND));
    if (fd.fd < 0) return;
    std::vector<uint8_t> bytes = draw_bytes();
    bytes.resize(std::min<size_t>(bytes.size(), 3000));
    bool refused = false;
    if (!bytes.empty() && write(fd.fd, bytes.data(), bytes.size()) < 0) {
      refused = refusal(errno);
    }
    std::vector<uint8_t> now = old_bytes;
    now.insert(now.end(), bytes.begin(), bytes.end());
    const int closed = fd.close_now();
    if (closed != 0 && !refused) {
      refusal(closed);
      return settle_either(p, now, existed ? &old_bytes : nullptr);
    }
    settle(p, refused, now, existed ? &old_bytes : nullptr);
  }

  // truncate(2) by name, with no descriptor: committed at once.
  void truncate_by_path(const std::string& p) {
    if (!exists(p)) return;
    std::vector<uint8_t> now = model.files[p];
    const size_t size = rng_() % 3 == 0 ? 0 : rng_() % (now.size() + 3000);
    if (truncate(at(p).c_str(), static_cast<off_t>(size)) != 0) {
      refusal(errno);
      ++figures.refused;
      return;
    }
    now.resize(size);
    model.files[p] = now;
  }

  // A shared mapping of the whole file, written at random places: synced
  // with msync before the close, or written only after the close and
  // committed when it is unmapped.
  void mapped(const std::string& p, bool after_close) {
    if (!exists(p) || model.files[p].empty()) return;
    const std::vector<uint8_t> old_bytes = model.files[p];
    Fd fd(open(at(p).c_str(), O_RDWR));
    ASSERT_GE(fd.fd, 0) << std::strerror(errno);
    const size_t size = old_bytes.size();
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
    auto* bytes = static_cast<uint8_t*>(map);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), old_bytes) << "read through the mapping";
    std::vector<uint8_t> now = old_bytes;
    bool refused = false;
    if (after_close) {
      EXPECT_EQ(fd.close_now(), 0);
      ++figures.late_mappings;
    }
    for (int k = 1 + static_cast<int>(rng_() % 3); k > 0; --k) {
      const size_t off = rng_() % size;
      const size_t n = std::min<size_t>(size - off, 1 + rng_() % 2000);
      for (size_t i = 0; i < n; ++i) now[off + i] = bytes[off + i] = static_cast<uint8_t>(rng_());
    }
    bool failed = false;  // a call failed: write-back failures reach no write here
    if (!after_close) {
      if (msync(map, size, MS_SYNC) != 0) failed = refusal(errno);
      const int closed = fd.close_now();
      if (closed != 0) failed = refusal(closed);
    }
    SCOPED_TRACE(after_close ? "written after the close" : "synced");
    const size_t log_before = log_size();
    EXPECT_EQ(munmap(map, size), 0);
    // A failed commit at the last release reaches no caller: it is logged.
    // (The release is sent without waiting; a request after it waits for it.)
    struct stat st {};
    stat(at(p).c_str(), &st);
    if (after_close && logged_since(log_before, "quivet-mount: " + p + ": not committed")) {
      refused = true;
    }
    if (failed) return settle_either(p, now, &old_bytes);
    settle(p, refused, now, &old_bytes);
    check_file(p);
  }

  void rename_to(const std::string& from, const std::string& to) {
    if (!exists(from) || to.empty()) return;
    EXPECT_EQ(rename(at(from).c_str(), at(to).c_str()), 0) << "to " << to << ": " << std::strerror(errno);
    const std::vector<uint8_t> bytes = model.files[from];
    model.files.erase(from);
    model.files[to] = bytes;
    check_file(to);
  }

  void unlink_plain(const std::string& p) {
    if (!exists(p)) return;
    EXPECT_EQ(unlink(at(p).c_str()), 0) << std::strerror(errno);
    model.files.erase(p);
  }

  // The open-then-unlink of a temporary file: the descriptor still works,
  // fstat included, and nothing of it stays.
  void unlink_open(const std::string& p) {
    if (!exists(p)) return;
    std::vector<uint8_t> now = model.files[p];
    Fd fd(open(at(p).c_str(), O_RDWR));
    ASSERT_GE(fd.fd, 0) << std::strerror(errno);
    ASSERT_EQ(unlink(at(p).c_str()), 0) << std::strerror(errno);
    model.files.erase(p);
    struct stat st {};
    EXPECT_EQ(fstat(fd.fd, &st), 0) << std::strerror(errno);
    EXPECT_EQ(static_cast<size_t>(st.st_size), now.size());
    std::vector<uint8_t> more = draw_bytes();
    more.resize(std::min<size_t>(more.size(), 800));
    if (pwrite_all(fd.fd, more, 0)) {
      if (now.size() < more.size()) now.resize(more.size());
      std::copy(more.begin(), more.end(), now.begin());
      check_through(fd.fd, now);
    }
    EXPECT_EQ(fd.close_now(), 0);
  }

  // printf (a builtin) or cat (a command) into a redirect, or an empty one.
  void redirect(const std::string& p) {
    const bool existed = exists(p);
    const std::vector<uint8_t> old_bytes = existed ? model.files[p] : std::vector<uint8_t>{};
    const std::vector<uint8_t> text = rng_() % 5 == 0 ? std::vector<uint8_t>{} : draw_text();
    write_bytes(local_, text);
    static const char* const FORMS[] = {"printf '%%s' \"$(cat %s)\" > '%s'", "cat %s > '%s'",
                                        ": > '%s'%s"};
    const int form = text.empty() ? 2 : static_cast<int>(rng_() % 2);
    char command[1024];
    if (form == 2) {
      std::snprintf(command, sizeof command, FORMS[2], at(p).c_str(), "");
    } else {
      std::snprintf(command, sizeof command, FORMS[form], local_.c_str(), at(p).c_str());
    }
    const RunResult r = run_program("sh", {"-c", command});
    bool refused = false;
    if (r.status != 0) {
      // No room, or (for a new file) no slot; both are the shell's "cannot create" or a write error.
      EXPECT_TRUE(r.err.find("No space left on device") != r.err.npos ||
                  r.err.find("I/O error") != r.err.npos)
          << command << ": " << r.err;
      refused = true;
    }
    if (!existed && slot_full()) {
      EXPECT_TRUE(refused) << "a 17th entry";
      return;
    }
    settle(p, refused, text, existed ? &old_bytes : nullptr);
  }

  // Reads of random ranges through one descriptor.
  void read_check(const std::string& p) {
    if (!exists(p)) return;
    Fd fd(open(at(p).c_str(), O_RDONLY));
    ASSERT_GE(fd.fd, 0) << std::strerror(errno);
    check_through(fd.fd, model.files[p]);
  }

  // pread of a few random ranges and fstat of descriptor fd against bytes.
  void check_through(int fd, const std::vector<uint8_t>& bytes) {
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), bytes.size());
    for (int k = 0; k < 3; ++k) {
      const size_t off = rng_() % (bytes.size() + 10);
      const size_t n = 1 + rng_() % 4000;
      std::vector<uint8_t> got(n);
      const ssize_t r = pread(fd, got.data(), n, static_cast<off_t>(off));
      ASSERT_GE(r, 0) << std::strerror(errno);
      got.resize(static_cast<size_t>(r));
      const size_t end = std::min(bytes.size(), off + n);
      const std::vector<uint8_t> want = off >= bytes.size()
                                            ? std::vector<uint8_t>{}
                                            : std::vector<uint8_t>(bytes.begin() + static_cast<long>(off),
                                                                   bytes.begin() + static_cast<long>(end));
      EXPECT_EQ(got, want) << "pread of " << n << " at " << off;
      ++figures.reads;
    }
  }

  // What a fresh open of p reads, whole, or that p is absent.
  void check_file(const std::string& p) {
    struct stat st {};
    if (!exists(p)) {
      EXPECT_EQ(stat(at(p).c_str(), &st), -1) << p << " should be absent";
      return;
    }
    ASSERT_EQ(stat(at(p).c_str(), &st), 0) << p << ": " << std::strerror(errno);
    EXPECT_EQ(static_cast<size_t>(st.st_size), model.files[p].size()) << p;
    const std::vector<uint8_t> got = read_bytes(at(p));
    const std::vector<uint8_t>& want = model.files[p];
    EXPECT_TRUE(got == want) << p << " reads " << got.size() << " bytes, first differing at "
                             << (std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin())
                             << "; the model holds " << want.size();
    ++figures.reads;
  }

  std::set<std::string> listed(const std::string& dir) {
    std::set<std::string> names;
    const RunResult r = run_program("ls", {"-A", dir});
    EXPECT_EQ(r.status, 0) << dir << ": " << r.err;
    size_t start = 0;
    for (size_t nl; (nl = r.out.find('\n', start)) != r.out.npos; start = nl + 1) {
      names.insert(r.out.substr(start, nl - start));
    }
    return names;
  }

  // Whether the daemon's log holds line from byte offset from on.
  bool logged_since(size_t from, const std::string& line) const {
    const std::vector<uint8_t> log = read_bytes(log_);
    return from <= log.size() && std::string(log.begin() + static_cast<long>(from), log.end()).find(line) !=
                                     std::string::npos;
  }

  size_t log_size() const {
    struct stat st {};
    return stat(log_.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }

  std::mt19937_64 rng_;
  std::string root_;
  std::string local_;
  std::string log_;
};

struct ModelCase {
  uint64_t seed;
  bool bridge;
};

class MountModel : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    const std::string reason = fuse_unavailable_reason();
    if (!reason.empty()) GTEST_SKIP() << "FUSE cannot mount here: " << reason;
  }
};

constexpr int OPS = 80;

TEST_P(MountModel, EveryReadMatchesTheModel) {
  const ModelCase c = GetParam();
  TempDir dir;
  const std::string img = dir.file("card.kvd");
  const std::vector<uint8_t> medium = workload_medium(c.seed);
  write_bytes(img, medium);
  ModelRun run(c.seed, dir.file("mnt"), dir.file("text"), dir.file("log"));
  run.model = model_of(medium);
  std::unique_ptr<SimProcess> sim;
  std::vector<std::string> args = {"--image", img};
  if (c.bridge) {
    sim = std::make_unique<SimProcess>(dir.path(), img);
    ASSERT_TRUE(sim->running());
    args = {"--device", sim->device()};
  }
  {
    MountProcess m(args, dir.file("mnt"), false, dir.file("log"));
    ASSERT_TRUE(m.mounted()) << m.failure();
    run.check_tree();
    for (int i = 0; i < OPS && !HasFatalFailure(); ++i) {
      run.step();
      if (i % 10 == 9) run.check_tree();
    }
    run.check_tree();
    EXPECT_EQ(m.unmount(), 0);
  }
  sim.reset();
  if (HasFailure()) {
    const std::vector<uint8_t> log = read_bytes(dir.file("log"));
    std::printf("the daemon's log:\n%s", std::string(log.begin(), log.end()).c_str());
  }
  const VolState state = vol_state_of(read_bytes(img));
  ASSERT_EQ(state.mount, VOL_OK);
  EXPECT_EQ(state.verify, VOL_OK);
  std::map<std::string, std::vector<uint8_t>> files;
  for (const VisibleEntry& e : state.tree) {
    if (e.type != ENTRY_DIR) files[e.path.substr(1)] = e.bytes;
  }
  EXPECT_EQ(files, run.model.files);
  std::printf("[ figures  ] seed %llu%s: %d operations, %d reads checked, %d refused for lack of "
              "room, %d mappings written after their close\n",
              static_cast<unsigned long long>(c.seed), c.bridge ? " (bridge)" : "",
              run.figures.ops, run.figures.reads, run.figures.refused, run.figures.late_mappings);
}

std::string case_name(const ::testing::TestParamInfo<ModelCase>& info) {
  return (info.param.bridge ? "Bridge" : "Image") + std::to_string(info.param.seed);
}

std::vector<ModelCase> cases(uint64_t first, uint64_t end, bool bridge) {
  std::vector<ModelCase> out;
  for (uint64_t s = first; s < end; ++s) out.push_back({s, bridge});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, MountModel, ::testing::ValuesIn(cases(1, 6, false)), case_name);
INSTANTIATE_TEST_SUITE_P(BridgeSeeds, MountModel, ::testing::ValuesIn(cases(1, 2, true)), case_name);
// Longer sweeps, under the slow label.
INSTANTIATE_TEST_SUITE_P(SlowSeeds, MountModel, ::testing::ValuesIn(cases(6, 206, false)), case_name);
INSTANTIATE_TEST_SUITE_P(SlowBridgeSeeds, MountModel, ::testing::ValuesIn(cases(2, 30, true)),
                         case_name);

}  // namespace
