// quivet_bench: what every command costs, over the bridge emulator and on an
// image file, beside the floor it is measured against. Prints Markdown.
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/expect.h"
#include "bench/shape.h"
#include "bench/simrun.h"
#include "bench/spawn.h"

namespace {

struct BenchOptions {
  std::string quivet;
  std::string sim;
  std::string work;
  std::string strace = "/usr/bin/strace";
  int runs = 101;
  int sim_runs = 3;
  SimModel model{1000, 1000000, 1024};
};

/// One benchmarked command and what its algorithm fixes for it.
struct BenchCommand {
  std::string label;
  std::vector<std::string> args;
  bool changes;       // the image is restored before every run
  bool read_only;     // held to the cat floor
  WireCost expected;  // on the bridge
  int expected_syncs; // on an image
  std::string output; // local file the command writes; removed before each run
};

constexpr uint32_t FORMAT_KIB = 64;
constexpr double TIME_TARGET = 1.5;
constexpr long MEMORY_TARGET_KIB = 2048;

int64_t bench_median(std::vector<int64_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double bench_ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::vector<BenchCommand> bench_commands(const BenchFixture& fx, const VolumeShape& shape,
                                         const std::string& work, uint32_t mt) {
  const WireCost base = bench_add(bench_open_cost(), bench_mount_cost(mt));
  const uint64_t volume_bytes = static_cast<uint64_t>(shape.total_blocks) * 256;
  const uint64_t raw_len = 65536;
  return {
      {"info", {"info"}, false, true, base, 0, ""},
      {"ls", {"ls"}, false, true, base, 0, ""},
      {"get " + fx.large_name + " (" + std::to_string(shape.largest) + " B)",
       {"get", fx.large_name, work + "/got.bin"}, false, true,
       bench_add(base, bench_transfer_cost(shape.largest, mt)), 0, work + "/got.bin"},
      {"verify", {"verify"}, false, true, bench_add(base, bench_verify_cost(shape, mt)), 0, ""},
      {"raw-read", {"raw-read", work + "/dump.img"}, false, true,
       bench_add(base, bench_transfer_cost(volume_bytes, mt)), 0, work + "/dump.img"},
      {"raw-read 64", {"raw-read", work + "/dump.img", "64"}, false, true,
       bench_add(bench_open_cost(), bench_transfer_cost(65536, mt)), 0, work + "/dump.img"},
      // A put is two syncs: the barrier after the data blocks, then the commit.
      {"put " + std::to_string(fx.put_size) + " B", {"put", fx.put_local, "/new.bin"}, true, false,
       bench_add(base, bench_put_cost(fx.put_size, mt)), 2, ""},
      {"rm", {"rm", "/notes.txt"}, true, false, bench_add(base, bench_commit_cost(mt)), 1, ""},
      {"mkdir", {"mkdir", "/newdir"}, true, false, bench_add(base, bench_commit_cost(mt)), 1, ""},
      {"rmdir", {"rmdir", "/spare"}, true, false, bench_add(base, bench_commit_cost(mt)), 1, ""},
      {"raw-write 64 KiB", {"raw-write", fx.raw_local}, true, false,
       bench_add(bench_open_cost(), bench_raw_write_cost(raw_len, mt)), 1, ""},
      // format syncs three times: after the first erase chunk, before the
      // superblock and after it.
      {"format 64", {"format", std::to_string(FORMAT_KIB)}, true, false,
       bench_add(bench_open_cost(), bench_format_cost(FORMAT_KIB, mt)), 3, ""},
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

/// The emulator half. Returns the number of commands with excess exchanges.
int bench_emulator(const BenchOptions& o, const std::vector<BenchCommand>& cmds,
                   const std::vector<uint8_t>& fixture) {
  const SimModel& m = o.model;
  std::printf("## Over the bridge emulator\n\n");
  std::printf("max_transfer %u bytes; line model %u us per exchange and %u bytes/s. "
              "Expected counts follow from each command's algorithm and the volume's "
              "file sizes; wall time is the median of %d runs of the whole quivet process, "
              "its CPU time (user + system) the median of the same runs.\n\n",
              m.max_transfer, m.delay_us, m.byte_rate, o.sim_runs);
  std::printf("| command | exchanges | expected | bytes on wire | expected | excess | "
              "wall ms | model bound ms | wall / bound | quivet CPU ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  const std::string image = o.work + "/sim.img";
  const std::string stats = o.work + "/sim.stats";
  int faults = 0;
  for (const BenchCommand& c : cmds) {
    std::vector<int64_t> walls, cpus;
    SimResult first{};
    bool ok = true;
    for (int i = 0; i < o.sim_runs && ok; ++i) {
      SimResult r{};
      if (!c.output.empty()) std::remove(c.output.c_str());
      if (bench_write_file(image, fixture) != 0 ||
          bench_sim_run(o.sim, o.quivet, image, stats, m, c.args, &r) != 0 || r.status != 0) {
        ok = false;
        break;
      }
      if (i == 0) first = r;
      if (r.wire.exchanges != first.wire.exchanges || r.wire.bytes != first.wire.bytes) ok = false;
      walls.push_back(r.wall_ns);
      cpus.push_back(r.cpu_ns);
    }
    if (!ok) {
      std::printf("| %s | failed | %llu | | %llu | | | | | |\n", c.label.c_str(),
                  static_cast<unsigned long long>(c.expected.exchanges),
                  static_cast<unsigned long long>(c.expected.bytes));
      ++faults;
      continue;
    }
    const long long excess = static_cast<long long>(first.wire.exchanges) -
                             static_cast<long long>(c.expected.exchanges);
    const long long excess_bytes =
        static_cast<long long>(first.wire.bytes) - static_cast<long long>(c.expected.bytes);
    if (excess != 0 || excess_bytes != 0) ++faults;
    const double bound_ms = bench_model_bound_us(c.expected, m.delay_us, m.byte_rate) / 1000.0;
    const double wall_ms = bench_ms(bench_median(walls));
    char ratio[16] = "-";
    if (bound_ms > 0) std::snprintf(ratio, sizeof ratio, "%.2f", wall_ms / bound_ms);
    std::printf("| %s | %llu | %llu | %llu | %llu | %lld / %lld B | %.1f | %.1f | %s | %.2f |\n",
                c.label.c_str(), static_cast<unsigned long long>(first.wire.exchanges),
                static_cast<unsigned long long>(c.expected.exchanges),
                static_cast<unsigned long long>(first.wire.bytes),
                static_cast<unsigned long long>(c.expected.bytes), excess, excess_bytes, wall_ms,
                bound_ms, ratio, bench_ms(bench_median(cpus)));
    std::fflush(stdout);
  }
  std::printf("\n");
  return faults;
}

/// fsync-family calls of one run, counted by strace; -1 when not available.
int bench_count_syncs(const BenchOptions& o, const BenchCommand& c, const std::string& image,
                      const std::vector<uint8_t>& fixture) {
  if (access(o.strace.c_str(), X_OK) != 0) return -1;
  if (bench_write_file(image, fixture) != 0) return -1;
  const std::string trace = o.work + "/sync.trace";
  std::vector<const char*> argv{o.strace.c_str(), "-f", "-qq", "-o", trace.c_str(), "-e",
                                "trace=fsync,fdatasync,sync,syncfs,sync_file_range,msync"};
  const std::vector<const char*> q = bench_argv(o.quivet, image, c.args);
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

ImageFaults bench_image(const BenchOptions& o, const std::vector<BenchCommand>& cmds,
                        const std::vector<uint8_t>& fixture) {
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
    const std::vector<const char*> argv = bench_argv(o.quivet, image, c.args);
    std::vector<int64_t> t_cmd, t_cat;
    long rss_cmd = 0, rss_cat = 0;
    bool ok = bench_write_file(image, fixture) == 0;
    const int warmup = 5;
    for (int i = 0; i < warmup + o.runs && ok; ++i) {
      if (c.changes && bench_write_file(image, fixture) != 0) ok = false;
      if (!c.output.empty()) std::remove(c.output.c_str());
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
      if (!c.output.empty()) std::remove(c.output.c_str());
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
    if (c.read_only && ratio > TIME_TARGET) ++faults.slow;
    if (rss_cmd - rss_cat > MEMORY_TARGET_KIB) ++faults.memory;
    if (syncs < 0) ++faults.uncounted;
    else if (syncs != c.expected_syncs) ++faults.syncs;
    char sync_text[16];
    std::snprintf(sync_text, sizeof sync_text, syncs < 0 ? "n/a" : "%d", syncs);
    std::printf("| %s | %.3f | %.3f | %.2f%s | %ld | %ld | %+ld | %s | %d |\n", c.label.c_str(),
                m_cmd, m_cat, ratio, c.read_only ? "" : " (changes)", rss_cmd, rss_cat,
                rss_cmd - rss_cat, sync_text, c.expected_syncs);
    std::fflush(stdout);
  }
  std::printf("\n");
  return faults;
}

int bench_usage() {
  std::fprintf(stderr,
               "usage: quivet_bench --quivet PATH --work DIR [--sim PATH] [--runs N]\n"
               "       [--sim-runs N] [--delay-us N] [--byte-rate N] [--max-transfer N]\n"
               "       [--strace PATH]\n");
  return 2;
}

int bench_parse(int argc, char** argv, BenchOptions* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return -1;
    const char* v = argv[++i];
    const unsigned long n = std::strtoul(v, nullptr, 0);
    if (a == "--quivet") o->quivet = v;
    else if (a == "--sim") o->sim = v;
    else if (a == "--work") o->work = v;
    else if (a == "--strace") o->strace = v;
    else if (a == "--runs") o->runs = static_cast<int>(n);
    else if (a == "--sim-runs") o->sim_runs = static_cast<int>(n);
    else if (a == "--delay-us") o->model.delay_us = static_cast<uint32_t>(n);
    else if (a == "--byte-rate") o->model.byte_rate = static_cast<uint32_t>(n);
    else if (a == "--max-transfer") o->model.max_transfer = static_cast<uint32_t>(n);
    else return -1;
  }
  if (o->quivet.empty() || o->work.empty() || o->runs < 1 || o->sim_runs < 1) return -1;
  if (o->model.max_transfer < 1 || o->model.max_transfer > 1024) return -1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  BenchOptions o;
  if (bench_parse(argc, argv, &o) != 0) return bench_usage();

  BenchFixture fx;
  VolumeShape shape{};
  std::vector<uint8_t> fixture;
  if (bench_make_fixture(o.quivet, o.work, &fx) != 0 || bench_read_shape(fx.image, &shape) != 0 ||
      bench_read_file(fx.image, &fixture) != 0) {
    std::fprintf(stderr, "bench: cannot build the benchmark volume in %s\n", o.work.c_str());
    return 1;
  }
  const std::vector<BenchCommand> cmds =
      bench_commands(fx, shape, o.work, o.model.max_transfer);

  std::printf("# quivet benchmark\n\n");
  bench_print_machine();
  std::printf("Volume: %u KiB, %zu files (sizes", shape.total_blocks / 4, shape.file_sizes.size());
  for (uint32_t s : shape.file_sizes) std::printf(" %u", s);
  std::printf(" bytes), 2 directories.\n\n");

  int excess = -1;
  if (!o.sim.empty() && access(o.sim.c_str(), X_OK) == 0) {
    excess = bench_emulator(o, cmds, fixture);
  } else {
    std::printf("## Over the bridge emulator\n\nskipped: no emulator given.\n\n");
  }
  const ImageFaults f = bench_image(o, cmds, fixture);

  std::printf("## Targets\n\n");
  if (excess >= 0) {
    std::printf("- no excess exchange: %s\n", excess == 0 ? "met" : "MISSED");
  }
  std::printf("- read-only commands within %.1fx cat: %s\n", TIME_TARGET,
              f.slow == 0 ? "met" : "MISSED");
  std::printf("- peak memory within %ld KiB of cat: %s\n", MEMORY_TARGET_KIB,
              f.memory == 0 ? "met" : "MISSED");
  std::printf("- fsync calls as the algorithms fix them: %s%s\n", f.syncs == 0 ? "met" : "MISSED",
              f.uncounted != 0 ? " (some not counted: strace missing or failed)" : "");
  return 0;
}
