// quivet_bench: what every command costs, over the bridge emulator and on an
// image file, beside the floor it is measured against. Prints Markdown.
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/expect.h"
#include "bench/shape.h"
#include "bench/simrun.h"
#include "bench/spawn.h"

namespace {

struct BenchOptions {
  std::string quivet;
  std::string sync;      // quivet-sync of this tree; its rows are left out without it
  std::string baseline;  // an earlier build, measured beside quivet over the emulator
  std::string sim;
  std::string work;
  std::string strace = "/usr/bin/strace";
  int runs = 101;
  int sim_runs = 3;
  SimModel model{1000, 1000000, 1024};
  uint32_t folder_need = 0;  // > 0: only print the folder rows' needs for a file of this size
};

/// A named share of what a command needs on the wire.
struct NeedPart {
  std::string name;
  WireCost cost;
};

/// One benchmarked command and what its job needs.
struct BenchCommand {
  std::string label;
  std::vector<std::string> args;
  const std::vector<uint8_t>* image;  // the volume it starts from, restored before every run
  bool changes;        // on an image: restored before every run
  bool read_only;      // changes nothing on the medium
  bool bridge_only;    // not run on an image file
  std::vector<NeedPart> needed;  // on the bridge
  int expected_syncs;  // on an image
  std::string output;  // local file (or folder) the command writes; removed before each run
  std::string program = {};  // run in quivet's place (the same for every build), when set
  bool beside = false;  // shown beside another row for comparison only: no target applies
};

// Before a run: the local file or folder the command writes goes.
void bench_remove_output(const BenchCommand& c) {
  std::error_code ec;
  if (!c.output.empty()) std::filesystem::remove_all(c.output, ec);
}

/// A quivet build to measure.
struct BenchBinary {
  std::string label;
  std::string path;
};

WireCost bench_needed(const BenchCommand& c) {
  WireCost sum{};
  for (const NeedPart& p : c.needed) sum = bench_add(sum, p.cost);
  return sum;
}

constexpr uint32_t FORMAT_KIB = 64;
constexpr double TIME_TARGET = 1.5;
constexpr long MEMORY_TARGET_KIB = 2048;

int64_t bench_median(std::vector<int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double bench_ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// A commit syncs three times (after the first byte, after the rest, after
// the first byte again); a put adds its barrier after the data. A local
// file is made durable before it takes its name, and its folder after.
constexpr int COMMIT_SYNCS = 3;
constexpr int LOCAL_FILE_SYNCS = 2;

std::vector<BenchCommand> bench_commands(const BenchFixture& fx, const VolumeShape& full,
                                         const std::vector<uint8_t>* full_image,
                                         const std::vector<uint8_t>* room_image,
                                         const std::string& work, uint32_t mt) {
  const NeedPart open{"identify", bench_need_open()};
  const NeedPart mount{"mount 1280 B", bench_need_mount(mt)};
  const NeedPart commit{"tear-proof commit, each step read back", bench_need_commit(mt)};
  const NeedPart probe{"size probe", bench_need_probe()};
  const uint64_t volume_bytes = static_cast<uint64_t>(full.total_blocks) * 256;
  const std::string put_extent = "extent " + std::to_string((fx.put_size + 255) / 256 * 256) +
                                 " B written and read back";
  return {
      {"start-up (bridge-info)", {"bridge-info"}, full_image, false, true, true, {open}, 0, ""},
      {"info", {"info"}, full_image, false, true, false, {open, mount}, 0, ""},
      {"ls", {"ls"}, full_image, false, true, false, {open, mount}, 0, ""},
      {"get " + fx.large_name + " (" + std::to_string(full.largest) + " B)",
       {"get", fx.large_name, work + "/got.bin"}, full_image, false, true, false,
       {open, mount, {"the file", bench_need_read(full.largest, mt)}}, LOCAL_FILE_SYNCS,
       work + "/got.bin"},
      {"verify (" + std::to_string(full.file_sizes.size()) + " files)", {"verify"}, full_image,
       false, true, false, {open, mount, {"every file whole", bench_need_verify(full, mt)}}, 0, ""},
      {"raw-read", {"raw-read", work + "/dump.img"}, full_image, false, true, false,
       {open, {"the volume", bench_need_read(volume_bytes, mt)}}, LOCAL_FILE_SYNCS,
       work + "/dump.img"},
      {"raw-read 64", {"raw-read", work + "/dump.img", "64"}, full_image, false, true, false,
       {open, {"the volume", bench_need_read(65536, mt)}}, LOCAL_FILE_SYNCS,
       work + "/dump.img"},
      {"put " + std::to_string(fx.put_size) + " B", {"put", fx.put_local, "/new.bin"}, room_image,
       true, false, false,
       {open, mount, {put_extent, bench_need_put_data(fx.put_size, mt)}, commit},
       1 + COMMIT_SYNCS, ""},
      {"rm", {"rm", "/notes.txt"}, full_image, true, false, false, {open, mount, commit},
       COMMIT_SYNCS, ""},
      {"mkdir", {"mkdir", "/newdir"}, room_image, true, false, false, {open, mount, commit},
       COMMIT_SYNCS, ""},
      {"rmdir", {"rmdir", "/spare"}, room_image, true, false, false, {open, mount, commit},
       COMMIT_SYNCS, ""},
      {"raw-write 64 KiB", {"raw-write", fx.raw_local}, full_image, true, false, false,
       {open, probe, {"64 chunks written and read back", bench_need_raw_write(65536, mt)}}, 1, ""},
      // format syncs three times: after the first erase chunk, before the
      // superblock and after it.
      {"format 64", {"format", std::to_string(FORMAT_KIB)}, full_image, true, false, false,
       {open, probe, {"erase (its first chunk read back), copies and superblock", bench_need_format(FORMAT_KIB, mt)}}, 3, ""},
  };
}

// quivet-sync's rows: a push of a tree of 10 files in 3 directories onto an
// empty volume, beside the 3 mkdirs and 10 puts of quivet that make the same
// tree; a push where one file of the ten changed (same size, other sum) and
// one where nothing changed; a pull of the tree into a new folder. A push
// reads the head again right before its first write and before its commit,
// and reads a stored file only when its size and checksum match the local
// one's; a pull reads every file. Each file is written as its zero-padded
// extent and read back.
std::vector<BenchCommand> bench_sync_commands(const BenchOptions& o, const SyncFixture& fx,
                                              const std::vector<uint8_t>* empty,
                                              const std::vector<uint8_t>* full, uint32_t mt) {
  const NeedPart open{"identify", bench_need_open()};
  const NeedPart mount{"mount 1280 B", bench_need_mount(mt)};
  const NeedPart check_write{"head before the first write", bench_need_medium_check(mt)};
  const NeedPart check_commit{"head before the commit", bench_need_medium_check(mt)};
  const NeedPart commit{"tear-proof commit, each step read back", bench_need_commit(mt)};
  WireCost data{};
  WireCost read_all{};
  WireCost read_nine{};
  WireCost changed{};
  WireCost runs{};
  for (size_t i = 0; i < fx.dirs.size(); ++i) {
    runs = bench_add(bench_add(bench_add(runs, open.cost), mount.cost), commit.cost);
  }
  for (const SyncBenchFile& f : fx.files) {
    const WireCost put = bench_need_put_data(f.size, mt);
    const WireCost read = bench_need_read(f.size, mt);
    data = bench_add(data, put);
    read_all = bench_add(read_all, read);
    if (f.path == fx.changed) {
      changed = put;
    } else {
      read_nine = bench_add(read_nine, read);
    }
    runs = bench_add(bench_add(bench_add(bench_add(runs, open.cost), mount.cost), put), commit.cost);
  }
  const std::string pulled = o.work + "/pulled";
  // On an image: a push syncs once after its data and three times in its
  // commit; quivet's puts and mkdirs as they always do; a pull each file
  // and each folder it makes, the new top among them, and their parent.
  const int pull_syncs = static_cast<int>(fx.files.size() + fx.dirs.size()) + 1 + 1;
  return {
      {"sync push, 10 files in 3 dirs", {"push", fx.tree}, empty, true, false, false,
       {open, mount, check_write, {"10 extents written and read back", data}, check_commit, commit},
       1 + COMMIT_SYNCS, "", o.sync},
      {"3 mkdirs and 10 puts (13 runs of quivet)", {}, empty, true, false, false,
       {{"13 x (identify, mount, a commit), each put's extent written and read back", runs}},
       static_cast<int>(fx.dirs.size()) * COMMIT_SYNCS +
           static_cast<int>(fx.files.size()) * (1 + COMMIT_SYNCS),
       "", fx.script, true},
      {"sync push, 1 of 10 changed", {"push", fx.tree_changed}, full, true, false, false,
       {open, mount, {"9 files compared", read_nine}, check_write,
        {"its extent written and read back", changed}, check_commit, commit},
       1 + COMMIT_SYNCS, "", o.sync},
      {"sync push, nothing changed", {"push", fx.tree}, full, false, false, false,
       {open, mount, {"10 files compared", read_all}}, 0, "", o.sync},
      {"sync pull, 10 files", {"pull", pulled}, full, false, true, false,
       {open, mount, {"10 files read", read_all}}, pull_syncs, pulled, o.sync},
  };
}

std::string bench_cpu_model() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) {
        model = colon + 2;
        if (!model.empty() && model.back() == '\n') model.pop_back();
      }
      break;
    }
  }
  std::fclose(f);
  return model;
}

void bench_print_machine() {
  utsname u{};
  uname(&u);
  std::printf("## Machine\n\n");
  std::printf("- CPU: %s, %ld cores online\n", bench_cpu_model().c_str(),
              sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("- Kernel: %s %s %s\n", u.sysname, u.release, u.machine);
  std::printf("- Compiler: g++ %s, Release build; glibc %s\n\n", __VERSION__,
              gnu_get_libc_version());
}

std::vector<const char*> bench_argv(const std::string& quivet, const std::string& image,
                                    const std::vector<std::string>& args) {
  std::vector<const char*> argv{quivet.c_str(), "--image", image.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return argv;
}

/// What one build showed for one command over the emulator.
struct SimFigures {
  bool ok = true;
  WireCost wire{};
  double wall_ms = 0;
  double cpu_ms = 0;
  std::vector<int64_t> walls_ns;  // every run's, in the order of the rounds
  std::vector<int64_t> cpus_ns;
};

/// What every build and the floor client showed for one command.
struct SimRow {
  std::vector<SimFigures> builds;
  SimFigures floor;
};

// Folds one run into its figures: a run that failed, or whose counts differ
// from the first run's, marks them failed.
void bench_sim_take(bool ran, const SimResult& r, bool first, SimFigures* f) {
  const bool same =
      first || (r.wire.exchanges == f->wire.exchanges && r.wire.bytes == f->wire.bytes);
  if (!ran || !same) {
    f->ok = false;
    return;
  }
  f->wire = r.wire;
  f->walls_ns.push_back(r.wall_ns);
  f->cpus_ns.push_back(r.cpu_ns);
}

// Runs the command sim_runs times with every build and the floor client
// with the command's needed requests, all taking turns (the floor first on
// every other round), so that all of them see the same machine.
SimRow bench_sim_measure(const BenchOptions& o, const std::vector<BenchBinary>& bins,
                         const BenchCommand& c) {
  const std::string image = o.work + "/sim.img";
  const std::string stats = o.work + "/sim.stats";
  const std::vector<NeedRequest> requests = bench_needed(c).requests;
  SimRow out{std::vector<SimFigures>(bins.size()), {}};
  const size_t floor = bins.size();  // the turn of the floor client
  for (int i = 0; i < o.sim_runs; ++i) {
    for (size_t turn = 0; turn <= bins.size(); ++turn) {
      const size_t k = i % 2 == 0 ? turn : (turn + bins.size()) % (bins.size() + 1);
      SimFigures* f = k == floor ? &out.floor : &out.builds[k];
      if (!f->ok) continue;
      SimResult r{};
      bench_remove_output(c);
      bool ran = bench_write_file(image, *c.image) == 0;
      if (ran && k == floor) {
        ran = bench_sim_floor(o.sim, image, stats, o.model, requests, &r) == 0;
      } else if (ran) {
        const std::string& program = c.program.empty() ? bins[k].path : c.program;
        ran = bench_sim_run(o.sim, program, image, stats, o.model, c.args, &r) == 0 &&
              r.status == 0;
      }
      bench_sim_take(ran, r, i == 0, f);
    }
  }
  for (size_t k = 0; k <= bins.size(); ++k) {
    SimFigures* f = k == floor ? &out.floor : &out.builds[k];
    f->wall_ms = bench_ms(bench_median(f->walls_ns));
    f->cpu_ms = bench_ms(bench_median(f->cpus_ns));
  }
  return out;
}

std::string bench_parts_text(const BenchCommand& c) {
  std::string s;
  for (const NeedPart& p : c.needed) {
    if (!s.empty()) s += " + ";
    s += p.name + " " + std::to_string(p.cost.exchanges);
  }
  return s;
}

// What the folder's rows of bench/mount need on the wire for a file of size
// bytes, one row a line: label, parts, exchanges, bytes (tab-separated).
//
// Every change the folder makes checks the medium before it writes: cp's
// open for writing reads the head, so that a medium changed since fails
// there, where a shell sees it, and the commit at the close reads it again
// before its first write, since the file may have been open for long. So
// cp in is a put's job behind those two checks. A rewrite is the same job:
// the file's new version goes into blocks the active copy does not use,
// which may be blocks only the standby copy uses; the commit's first step,
// the standby copy's first byte cleared and read back, invalidates that
// copy and so frees them. Taken before the data, it costs what it costs
// inside the commit, and nothing else is needed to free room.
//
// An open for writing that neither reads, writes nor truncates (an empty
// file opened read and write; touch of a file, whose times FTV2 does not
// keep) needs the open's check alone. cat right after cp needs nothing:
// the folder wrote those bytes and read them back, and trusts the medium
// for a second after its last head read. After a quiet second it must read
// the head again, and the file with it.
void bench_print_folder_needs(uint32_t size, uint32_t mt) {
  const NeedPart open_check{"medium check at open", bench_need_medium_check(mt)};
  const NeedPart commit_check{"medium check at commit", bench_need_medium_check(mt)};
  const NeedPart extent{"extent " + std::to_string((size + 255) / 256 * 256) +
                            " B written and read back",
                        bench_need_put_data(size, mt)};
  const NeedPart file{"the file", bench_need_read(size, mt)};
  const std::vector<BenchCommand> rows = {
      {"cp in", {}, nullptr, true, false, false,
       {open_check, commit_check, extent,
        {"tear-proof commit, each step read back", bench_need_commit(mt)}},
       0, ""},
      {"rewrite", {}, nullptr, true, false, false,
       {open_check, commit_check,
        {"standby copy's first byte cleared and read back", bench_need_standby_clear(mt)},
        extent,
        {"rest of the commit, each step read back", bench_need_copy_written(mt)}},
       0, ""},
      {"open for writing", {}, nullptr, false, true, false, {open_check}, 0, ""},
      {"touch", {}, nullptr, false, true, false, {open_check}, 0, ""},
      {"cat right after cp", {}, nullptr, false, true, false,
       {{"nothing: the bytes committed and read back, within the trust window", {}}}, 0, ""},
      {"cat after a quiet second", {}, nullptr, false, true, false,
       {{"head check", bench_need_medium_check(mt)}, file}, 0, ""},
  };
  for (const BenchCommand& c : rows) {
    const WireCost need = bench_needed(c);
    std::printf("%s\t%s\t%llu\t%llu\n", c.label.c_str(), bench_parts_text(c).c_str(),
                static_cast<unsigned long long>(need.exchanges),
                static_cast<unsigned long long>(need.bytes));
  }
}

long long bench_diff(uint64_t measured, uint64_t needed) {
  return static_cast<long long>(measured) - static_cast<long long>(needed);
}

/// What the emulator half found against the targets.
struct EmulatorFaults {
  int excess = 0;  // commands of the newest build off their needed count
  int slow = 0;    // put and verify above PUT_VERIFY_TARGET x the bound, start-up apart
  int over_floor = 0;  // long commands of the newest build above FLOOR_LIMIT x the floor
  int floor_failed = 0;  // floor runs that failed or sent other than the needed counts
};

constexpr double PUT_VERIFY_TARGET = 1.2;
// A long command makes at least this many exchanges; the fixed cost of a
// process start weighs little on it.
constexpr uint64_t LONG_EXCHANGES = 20;
constexpr double FLOOR_LIMIT = 1.05;

// a / b with two decimals; "-" when there is no b (the line model off).
std::string bench_ratio(double a, double b) {
  if (b <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", a / b);
  return text;
}

// The median over the rounds of a's wall time over b's in the same round:
// two runs next to each other in time share the state of the machine.
double bench_paired_ratio(const SimFigures& a, const SimFigures& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.walls_ns.size() && i < b.walls_ns.size(); ++i) {
    r.push_back(static_cast<double>(a.walls_ns[i]) / static_cast<double>(b.walls_ns[i]));
  }
  if (r.empty()) return 0;
  std::sort(r.begin(), r.end());
  return r[r.size() / 2];
}

// The floor table: the floor client's time beside the bound, and every
// build's time over it.
void bench_floor_table(const BenchOptions& o, const std::vector<BenchBinary>& bins,
                       const std::vector<BenchCommand>& cmds, const std::vector<SimRow>& figs,
                       EmulatorFaults* faults) {
  const SimModel& m = o.model;
  std::printf("### Against the floor\n\nThe floor is a minimal client inside the benchmark: it "
              "opens the emulator's terminal and sends exactly the needed exchanges of the "
              "command (the frames built by quivet's own frame and CRC-32 code), one write per "
              "request, reads until the answer is whole, and checks it; no file system and no "
              "local file. It runs on a fresh emulator with the same line model, taking turns with "
              "the builds; its time runs from the open of the terminal to its close (no process "
              "start). wall / floor is the median over the rounds of the build's wall time over "
              "the floor's in the same round; net / floor takes the start-up rows' medians off "
              "the medians of both. The floor's CPU time is per needed exchange, line set-up "
              "included. Long commands make at least %llu exchanges; the row of 13 runs of quivet "
              "stands beside quivet-sync's first row and is not held to the floor target.\n\n"
              "| command | bound ms | floor ms | floor / bound | floor CPU us / exchange |",
              static_cast<unsigned long long>(LONG_EXCHANGES));
  for (const BenchBinary& b : bins) {
    std::printf(" %s ms | wall / bound | wall / floor | net / floor |", b.label.c_str());
  }
  std::printf("\n|---|---:|---:|---:|---:|");
  for (size_t k = 0; k < bins.size(); ++k) std::printf("---:|---:|---:|---:|");
  std::printf("\n");
  const SimFigures& floor_start = figs[0].floor;
  for (size_t i = 0; i < cmds.size(); ++i) {
    const WireCost need = bench_needed(cmds[i]);
    const double bound = bench_model_bound_us(need, m.delay_us, m.byte_rate);
    const SimFigures& fl = figs[i].floor;
    std::printf("| %s | %.1f |", cmds[i].label.c_str(), bound / 1000.0);
    const bool floor_ok = fl.ok && fl.wire.exchanges == need.exchanges &&
                          fl.wire.bytes == need.bytes && floor_start.ok;
    if (!floor_ok) {
      ++faults->floor_failed;
      std::printf(" failed | | |");
      for (size_t k = 0; k < bins.size(); ++k) std::printf(" | | | |");
      std::printf("\n");
      continue;
    }
    const double per = fl.cpu_ms * 1000.0 / static_cast<double>(need.exchanges);
    std::printf(" %.1f | %s | %.1f |", fl.wall_ms, bench_ratio(fl.wall_ms * 1000.0, bound).c_str(),
                per);
    for (size_t k = 0; k < bins.size(); ++k) {
      const SimFigures& f = figs[i].builds[k];
      const SimFigures& start = figs[0].builds[k];
      if (!f.ok || !start.ok) {
        std::printf(" failed | | | |");
        continue;
      }
      const double over = bench_paired_ratio(f, fl);
      std::printf(" %.1f | %s | %.3f |", f.wall_ms, bench_ratio(f.wall_ms * 1000.0, bound).c_str(),
                  over);
      if (i == 0) {
        std::printf(" - |");
      } else {
        std::printf(" %.3f |", (f.wall_ms - start.wall_ms) / (fl.wall_ms - floor_start.wall_ms));
      }
      const bool newest = k + 1 == bins.size();
      if (newest && !cmds[i].beside && need.exchanges >= LONG_EXCHANGES && over > FLOOR_LIMIT) {
        ++faults->over_floor;
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
}

/// The emulator half: every command with every build, then the tables.
EmulatorFaults bench_emulator(const BenchOptions& o, const std::vector<BenchBinary>& bins,
                              const std::vector<BenchCommand>& cmds) {
  const SimModel& m = o.model;
  std::vector<SimRow> figs;
  for (const BenchCommand& c : cmds) figs.push_back(bench_sim_measure(o, bins, c));

  std::printf("## Over the bridge emulator\n\n");
  std::printf("max_transfer %u bytes; line model %u us per exchange and %u bytes/s. "
              "\"Needed\" is what each command's job needs on the wire, worked out from the "
              "volume's file sizes and max_transfer alone; excess = measured - needed. Wall "
              "time is the median of %d runs of the whole quivet process, the builds taking "
              "turns; CPU time is quivet's own user + system time, median of the same runs.\n\n",
              m.max_transfer, m.delay_us, m.byte_rate, o.sim_runs);
  std::printf("### Exchanges\n\n| command | needed, made of | needed | bytes |");
  for (const BenchBinary& b : bins) std::printf(" %s | excess |", b.label.c_str());
  std::printf("\n|---|---|---:|---:|");
  for (size_t k = 0; k < bins.size(); ++k) std::printf("---:|---:|");
  std::printf("\n");
  EmulatorFaults faults;
  for (size_t i = 0; i < cmds.size(); ++i) {
    const WireCost need = bench_needed(cmds[i]);
    std::printf("| %s | %s | %llu | %llu |", cmds[i].label.c_str(),
                bench_parts_text(cmds[i]).c_str(), static_cast<unsigned long long>(need.exchanges),
                static_cast<unsigned long long>(need.bytes));
    for (size_t k = 0; k < bins.size(); ++k) {
      const SimFigures& f = figs[i].builds[k];
      const bool newest = k + 1 == bins.size();
      if (!f.ok) {
        std::printf(" failed | |");
        if (newest) ++faults.excess;
        continue;
      }
      const long long dx = bench_diff(f.wire.exchanges, need.exchanges);
      const long long db = bench_diff(f.wire.bytes, need.bytes);
      if (newest && (dx != 0 || db != 0)) ++faults.excess;
      std::printf(" %llu | %+lld / %+lld B |", static_cast<unsigned long long>(f.wire.exchanges),
                  dx, db);
    }
    std::printf("\n");
  }

  std::printf("\n### Time\n\nThe bound is needed exchanges x %u us + needed bytes / %u bytes/s, "
              "the least the modelled line allows. The start-up row (process, line set-up, "
              "identify) is the fixed cost of every command; \"net\" takes it off both the wall "
              "time and the bound. CPU per exchange is (CPU - start-up CPU) / (exchanges - 1) "
              "of the same build.\n\n| command | bound ms |",
              m.delay_us, m.byte_rate);
  for (const BenchBinary& b : bins) {
    std::printf(" %s ms | wall / bound | net / bound | CPU us / exchange |", b.label.c_str());
  }
  std::printf("\n|---|---:|");
  for (size_t k = 0; k < bins.size(); ++k) std::printf("---:|---:|---:|---:|");
  std::printf("\n");
  const double startup_bound = bench_model_bound_us(bench_needed(cmds[0]), m.delay_us, m.byte_rate);
  for (size_t i = 0; i < cmds.size(); ++i) {
    const double bound = bench_model_bound_us(bench_needed(cmds[i]), m.delay_us, m.byte_rate);
    std::printf("| %s | %.1f |", cmds[i].label.c_str(), bound / 1000.0);
    for (size_t k = 0; k < bins.size(); ++k) {
      const SimFigures& f = figs[i].builds[k];
      const SimFigures& start = figs[0].builds[k];
      if (!f.ok || !start.ok) {
        std::printf(" failed | | | |");
        continue;
      }
      if (i == 0) {
        std::printf(" %.1f | %.2f | - | %.0f (all) |", f.wall_ms, f.wall_ms * 1000.0 / bound,
                    f.cpu_ms * 1000.0);
        continue;
      }
      const double net = (f.wall_ms - start.wall_ms) * 1000.0 / (bound - startup_bound);
      const double per = f.wire.exchanges > 1 ? (f.cpu_ms - start.cpu_ms) * 1000.0 /
                                                    static_cast<double>(f.wire.exchanges - 1)
                                              : 0.0;
      std::printf(" %.1f | %.2f | %.2f | %.1f |", f.wall_ms, f.wall_ms * 1000.0 / bound, net, per);
      const bool judged = !cmds[i].args.empty() && cmds[i].program.empty() &&
                          (cmds[i].args[0] == "put" || cmds[i].args[0] == "verify");
      if (k + 1 == bins.size() && judged && net > PUT_VERIFY_TARGET) ++faults.slow;
    }
    std::printf("\n");
  }
  std::printf("\n");
  bench_floor_table(o, bins, cmds, figs, &faults);
  std::fflush(stdout);
  return faults;
}

/// fsync-family calls of one run, counted by strace; -1 when not available.
int bench_count_syncs(const BenchOptions& o, const BenchCommand& c, const std::string& image,
                      const std::vector<uint8_t>& fixture) {
  if (access(o.strace.c_str(), X_OK) != 0) return -1;
  if (bench_write_file(image, fixture) != 0) return -1;
  bench_remove_output(c);
  const std::string trace = o.work + "/sync.trace";
  std::vector<const char*> argv{o.strace.c_str(), "-f", "-qq", "-o", trace.c_str(), "-e",
                                "trace=fsync,fdatasync,sync,syncfs,sync_file_range,msync"};
  const std::vector<const char*> q =
      bench_argv(c.program.empty() ? o.quivet : c.program, image, c.args);
  argv.insert(argv.end(), q.begin(), q.end());
  BenchRun r{};
  if (bench_spawn(argv.data(), nullptr, &r) != 0 || r.status != 0) return -1;
  FILE* f = std::fopen(trace.c_str(), "r");
  if (f == nullptr) return -1;
  int n = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strstr(line, "+++") == nullptr && std::strstr(line, "---") == nullptr) ++n;
  }
  std::fclose(f);
  return n;
}

struct ImageFaults {
  int slow;
  int memory;
  int syncs;
  int uncounted;  // no strace, or its run failed
};

ImageFaults bench_image(const BenchOptions& o, const std::vector<BenchCommand>& cmds) {
  std::printf("## On an image file\n\n");
  std::printf("Median wall time of %d runs of each command, each followed by a run of "
              "`cat` of the same 64 KiB image (process start and reading the file); a local "
              "file that get or raw-read writes is new on every run, as in a backup; "
              "peak RSS is the largest VmHWM of 5 further runs, read at each run's exit; "
              "fsync calls counted with strace.\n\n",
              o.runs);
  std::printf("| command | median ms | cat ms | ratio | max RSS KiB | cat KiB | diff KiB | "
              "fsync | expected |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const std::string image = o.work + "/image.img";
  const char* cat_argv[] = {"/bin/cat", image.c_str(), nullptr};
  ImageFaults faults{};
  for (const BenchCommand& c : cmds) {
    if (c.bridge_only) continue;
    const std::vector<uint8_t>& fixture = *c.image;
    const std::vector<const char*> argv =
        bench_argv(c.program.empty() ? o.quivet : c.program, image, c.args);
    std::vector<int64_t> t_cmd, t_cat;
    long rss_cmd = 0, rss_cat = 0;
    bool ok = bench_write_file(image, fixture) == 0;
    const int warmup = 5;
    for (int i = 0; i < warmup + o.runs && ok; ++i) {
      if (c.changes && bench_write_file(image, fixture) != 0) ok = false;
      bench_remove_output(c);
      BenchRun a{}, b{};
      if (!ok || bench_spawn(argv.data(), nullptr, &a) != 0 || a.status != 0 ||
          bench_spawn(cat_argv, nullptr, &b) != 0 || b.status != 0) {
        ok = false;
        break;
      }
      if (i < warmup) continue;
      t_cmd.push_back(a.wall_ns);
      t_cat.push_back(b.wall_ns);
    }
    for (int i = 0; i < 5 && ok; ++i) {
      if (c.changes && bench_write_file(image, fixture) != 0) ok = false;
      bench_remove_output(c);
      BenchRun a{}, b{};
      if (!ok || bench_spawn_peak(argv.data(), &a) != 0 || a.status != 0 ||
          bench_spawn_peak(cat_argv, &b) != 0 || b.status != 0) {
        ok = false;
        break;
      }
      rss_cmd = std::max(rss_cmd, a.maxrss_kib);
      rss_cat = std::max(rss_cat, b.maxrss_kib);
    }
    if (!ok) {
      std::printf("| %s | failed | | | | | | | |\n", c.label.c_str());
      ++faults.slow;
      continue;
    }
    const int syncs = bench_count_syncs(o, c, image, fixture);
    const double m_cmd = bench_ms(bench_median(t_cmd));
    const double m_cat = bench_ms(bench_median(t_cat));
    const double ratio = m_cat > 0 ? m_cmd / m_cat : 0.0;
    // The floor is cat's: a command that writes a local file pays for
    // making it durable, which cat does not.
    const bool floor = c.read_only && c.output.empty();
    if (floor && ratio > TIME_TARGET) ++faults.slow;
    if (rss_cmd - rss_cat > MEMORY_TARGET_KIB) ++faults.memory;
    if (syncs < 0) ++faults.uncounted;
    else if (syncs != c.expected_syncs) ++faults.syncs;
    char sync_text[16];
    std::snprintf(sync_text, sizeof sync_text, syncs < 0 ? "n/a" : "%d", syncs);
    std::printf("| %s | %.3f | %.3f | %.2f%s | %ld | %ld | %+ld | %s | %d |\n", c.label.c_str(),
                m_cmd, m_cat, ratio, floor ? "" : c.read_only ? " (local file)" : " (changes)",
                rss_cmd, rss_cat,
                rss_cmd - rss_cat, sync_text, c.expected_syncs);
    std::fflush(stdout);
  }
  std::printf("\n");
  return faults;
}

int bench_usage() {
  std::fprintf(stderr,
               "usage: quivet_bench --quivet PATH --work DIR [--sync PATH] [--sim PATH]\n"
               "       [--baseline PATH]\n"
               "       [--runs N]\n"
               "       [--sim-runs N] [--delay-us N] [--byte-rate N] [--max-transfer N]\n"
               "       [--strace PATH]\n"
               "       quivet_bench --folder-need BYTES [--max-transfer N]\n");
  return 2;
}

int bench_parse(int argc, char** argv, BenchOptions* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return -1;
    const char* v = argv[++i];
    const unsigned long n = std::strtoul(v, nullptr, 0);
    if (a == "--quivet") o->quivet = v;
    else if (a == "--sync") o->sync = v;
    else if (a == "--sim") o->sim = v;
    else if (a == "--baseline") o->baseline = v;
    else if (a == "--work") o->work = v;
    else if (a == "--strace") o->strace = v;
    else if (a == "--runs") o->runs = static_cast<int>(n);
    else if (a == "--sim-runs") o->sim_runs = static_cast<int>(n);
    else if (a == "--delay-us") o->model.delay_us = static_cast<uint32_t>(n);
    else if (a == "--byte-rate") o->model.byte_rate = static_cast<uint32_t>(n);
    else if (a == "--max-transfer") o->model.max_transfer = static_cast<uint32_t>(n);
    else if (a == "--folder-need") o->folder_need = static_cast<uint32_t>(n);
    else return -1;
  }
  if (o->folder_need > 0) return o->model.max_transfer >= 1 && o->model.max_transfer <= 1024 ? 0 : -1;
  if (o->quivet.empty() || o->work.empty() || o->runs < 1 || o->sim_runs < 1) return -1;
  if (o->model.max_transfer < 1 || o->model.max_transfer > 1024) return -1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions o;
  if (bench_parse(argc, argv, &o) != 0) return bench_usage();
  if (o.folder_need > 0) {
    bench_print_folder_needs(o.folder_need, o.model.max_transfer);
    return 0;
  }

  BenchFixture fx;
  VolumeShape full{};
  VolumeShape room{};
  std::vector<uint8_t> full_image;
  std::vector<uint8_t> room_image;
  if (bench_make_fixture(o.quivet, o.work, &fx) != 0 || bench_read_shape(fx.full, &full) != 0 ||
      bench_read_shape(fx.room, &room) != 0 || bench_read_file(fx.full, &full_image) != 0 ||
      bench_read_file(fx.room, &room_image) != 0) {
    std::fprintf(stderr, "bench: cannot build the benchmark volumes in %s\n", o.work.c_str());
    return 1;
  }
  std::vector<BenchCommand> cmds =
      bench_commands(fx, full, &full_image, &room_image, o.work, o.model.max_transfer);
  SyncFixture sfx;
  std::vector<uint8_t> sync_empty;
  std::vector<uint8_t> sync_full;
  if (!o.sync.empty()) {
    if (bench_make_sync_fixture(o.quivet, o.work, &sfx) != 0 ||
        bench_read_file(sfx.empty_image, &sync_empty) != 0 ||
        bench_read_file(sfx.full_image, &sync_full) != 0) {
      std::fprintf(stderr, "bench: cannot build quivet-sync's tree and volumes in %s\n",
                   o.work.c_str());
      return 1;
    }
    const std::vector<BenchCommand> more =
        bench_sync_commands(o, sfx, &sync_empty, &sync_full, o.model.max_transfer);
    cmds.insert(cmds.end(), more.begin(), more.end());
  }

  std::printf("# quivet benchmark\n\n");
  bench_print_machine();
  std::printf("Full volume: %u KiB, %zu files (sizes", full.total_blocks / 4, full.file_sizes.size());
  for (uint32_t s : full.file_sizes) std::printf(" %u", s);
  std::printf(" bytes) in every data block, one directory: every slot in use. Room volume: "
              "%u KiB, one empty directory (put, mkdir, rmdir).\n\n",
              room.total_blocks / 4);

  EmulatorFaults ef{-1, -1, 0, 0};
  if (!o.sim.empty() && access(o.sim.c_str(), X_OK) == 0) {
    std::vector<BenchBinary> bins;
    if (!o.baseline.empty()) bins.push_back({"before", o.baseline});
    bins.push_back({o.baseline.empty() ? "measured" : "after", o.quivet});
    ef = bench_emulator(o, bins, cmds);
  } else {
    std::printf("## Over the bridge emulator\n\nskipped: no emulator given.\n\n");
  }
  const ImageFaults f = bench_image(o, cmds);

  std::printf("## Targets\n\n");
  if (ef.excess >= 0) {
    std::printf("- measured = needed on every command: %s\n", ef.excess == 0 ? "met" : "MISSED");
    std::printf("- put and verify within %.1fx the bound, start-up apart: %s\n", PUT_VERIFY_TARGET,
                ef.slow == 0 ? "met" : "MISSED");
    std::printf("- long commands within %.2fx the floor client: %s%s\n", FLOOR_LIMIT,
                ef.over_floor == 0 ? "met" : "MISSED",
                ef.floor_failed != 0 ? " (some floor runs failed)" : "");
  }
  std::printf("- read-only commands without a local file within %.1fx cat: %s\n", TIME_TARGET,
              f.slow == 0 ? "met" : "MISSED");
  std::printf("- peak memory within %ld KiB of cat: %s\n", MEMORY_TARGET_KIB,
              f.memory == 0 ? "met" : "MISSED");
  std::printf("- fsync calls as the algorithms fix them: %s%s\n", f.syncs == 0 ? "met" : "MISSED",
              f.uncounted != 0 ? " (some not counted: strace missing or failed)" : "");
  return 0;
}
