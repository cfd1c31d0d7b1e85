/*
 * Runs one client against a freshly started emulator process and collects the client's timing and
 * the emulator's traffic counts. bench_sim_start launches the emulator and waits for the terminal
 * path on its standard output, the client then works on that path, and bench_sim_finish stops the
 * emulator before reading its statistics file. A successful start must be paired with one finish,
 * or the emulator is left running.
 */
#include "bench/simrun.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bench/floor.h"
#include "bench/spawn.h"

namespace {

// The emulator prints its terminal's path as its first line once it serves.
int bench_read_line(int fd, std::string* line) {
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds apply to each wait for a byte, not to the whole line. A timeout, or the
    // pipe closing before a newline, gives -1.
    const int ready = poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    if (c == '\n') return 0;
    line->push_back(c);
  }
}

int bench_stop(pid_t pid) {
  kill(pid, SIGTERM);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // The emulator has to catch SIGTERM and exit with 0; dying from the signal itself counts as a
  // failure.
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? 0 : -1;
}

int bench_read_stats(const std::string& path, WireCost* out) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return -1;
  char key[64];
  unsigned long long value = 0;
  unsigned long long requests = 0, in = 0, outb = 0;
  int seen = 0;
  while (std::fscanf(f, "%63s %llu", key, &value) == 2) {
    // Each wanted key sets its own bit, so seen reaches 7 only when all three were found; without
    // bytes_out it stays at 3. Other keys are skipped, and a repeated key keeps its last value.
    if (std::strcmp(key, "requests") == 0) requests = value, seen |= 1;
    if (std::strcmp(key, "bytes_in") == 0) in = value, seen |= 2;
    if (std::strcmp(key, "bytes_out") == 0) outb = value, seen |= 4;
  }
  std::fclose(f);
  if (seen != 7) return -1;
  *out = {requests, in + outb, {}};
  return 0;
}

// A running emulator: its process and the terminal it serves.
struct SimSession {
  pid_t pid;
  std::string device;
};

int bench_sim_start(const std::string& sim, const std::string& image,
                    const std::string& stats_path, const SimModel& model, SimSession* out) {
  const std::string delay = std::to_string(model.delay_us);
  const std::string rate = std::to_string(model.byte_rate);
  const std::string mt = std::to_string(model.max_transfer);
  // A file left by an earlier run would otherwise pass for this run's if the emulator wrote none.
  std::remove(stats_path.c_str());
  const char* sim_argv[] = {sim.c_str(),  "--stats",        stats_path.c_str(), "--delay-us",
                            delay.c_str(), "--byte-rate",   rate.c_str(),       "--max-transfer",
                            mt.c_str(),    image.c_str(),   nullptr};
  int pipe_fd = -1;
  out->pid = bench_spawn_piped(sim_argv, &pipe_fd);
  if (out->pid < 0) {
    std::fprintf(stderr, "bench: cannot start %s\n", sim.c_str());
    return -1;
  }
  const int got = bench_read_line(pipe_fd, &out->device);
  close(pipe_fd);
  if (got != 0 || out->device.empty()) {
    // A failed start stops its own emulator, so callers return without calling bench_sim_finish.
    bench_stop(out->pid);
    std::fprintf(stderr, "bench: the emulator did not report its terminal\n");
    return -1;
  }
  return 0;
}

// Stops the emulator and reads what it counted: 0, or -1.
int bench_sim_finish(const SimSession& s, const std::string& stats_path, WireCost* out) {
  const int stopped = bench_stop(s.pid);
  return stopped == 0 && bench_read_stats(stats_path, out) == 0 ? 0 : -1;
}

}  // namespace

int bench_sim_run(const std::string& sim, const std::string& quivet, const std::string& image,
                  const std::string& stats_path, const SimModel& model,
                  const std::vector<std::string>& args, SimResult* out) {
  SimSession s{};
  if (bench_sim_start(sim, image, stats_path, model, &s) != 0) return -1;
  std::vector<const char*> argv{quivet.c_str(), "--device", s.device.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  BenchRun run{};
  const int spawned = bench_spawn(argv.data(), nullptr, &run);
  // The finish stands first so that the emulator is stopped even when quivet could not be started.
  // A non-zero exit of quivet is no failure here; it is handed on in out->status.
  if (bench_sim_finish(s, stats_path, &out->wire) != 0 || spawned != 0) {
    std::fprintf(stderr, "bench: emulator run of %s failed\n", args.empty() ? "" : args[0].c_str());
    return -1;
  }
  out->wall_ns = run.wall_ns;
  out->cpu_ns = run.cpu_ns;
  out->status = run.status;
  return 0;
}

int bench_sim_floor(const std::string& sim, const std::string& image,
                    const std::string& stats_path, const SimModel& model,
                    const std::vector<NeedRequest>& requests, SimResult* out) {
  SimSession s{};
  if (bench_sim_start(sim, image, stats_path, model, &s) != 0) return -1;
  FloorRun run{};
  const int sent = bench_floor_run(s.device, requests, &run);
  if (bench_sim_finish(s, stats_path, &out->wire) != 0 || sent != 0) {
    std::fprintf(stderr, "bench: emulator run of the floor client failed\n");
    return -1;
  }
  out->wall_ns = run.wall_ns;
  out->cpu_ns = run.cpu_ns;
  // A floor client that failed has already returned -1 above, so a result that gets here counts as
  // a success.
  out->status = 0;
  return 0;
}
