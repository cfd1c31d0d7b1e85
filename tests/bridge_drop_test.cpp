// Dropped writes over the emulated bridge, through the built quivet: the
// emulator answers one write as done without storing it, and then its
// cartridge loses power after a later write. What the cartridge holds then
// mounts to the state before the command or the state after it, with every
// file intact; a command that reports success has left exactly what it
// leaves without the fault.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_process.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/layout.h"

namespace {

struct SimRun {
  int status = -1;
  std::string err;
  std::vector<uint8_t> medium;   // the cartridge afterwards
  std::vector<uint32_t> writes;  // request numbers of the write requests
};

// quivet with args over an emulator whose cartridge starts as before, at
// max_transfer, with the write of request drop (0: none) dropped and the
// power cut after power_cut writes (< 0: never). With the power cut, the
// emulator is stopped once the first write past the cut has reached it, as
// the line goes with the bridge's power, so that quivet fails at once
// instead of after its answer timeout.
SimRun run_over_sim(const std::vector<uint8_t>& before, uint32_t max_transfer,
                    const std::vector<std::string>& args, uint32_t drop, int power_cut) {
  TempDir dir;
  write_bytes(dir.file("cart.kvd"), before);
  write_bytes(dir.file("local"), pattern(1500, 29, 3));
  std::vector<std::string> options = {"--max-transfer", std::to_string(max_transfer), "--log",
                                      dir.file("log")};
  if (drop != 0) options.insert(options.end(), {"--fault", "drop@" + std::to_string(drop)});
  if (power_cut >= 0) options.insert(options.end(), {"--power-cut", std::to_string(power_cut)});
  SimRun out;
  SimProcess sim(dir.path(), dir.file("cart.kvd"), options);
  if (!sim.running()) {
    ADD_FAILURE() << "the emulator did not start";
    return out;
  }
  std::atomic<bool> done{false};
  std::thread cutter;
  if (power_cut >= 0) {
    cutter = std::thread([&] {
      while (!done && sim_log_writes(dir.file("log")).size() <= static_cast<size_t>(power_cut)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      sim.stop();
    });
  }
  std::vector<std::string> full = {"--device", sim.device()};
  full.insert(full.end(), args.begin(), args.end());
  const RunResult r = run_quivet(full, dir.path());
  done = true;
  if (cutter.joinable()) cutter.join();
  sim.stop();
  out.status = r.status;
  out.err = r.err;
  out.medium = read_bytes(dir.file("cart.kvd"));
  out.writes = sim_log_writes(dir.file("log"));
  return out;
}

struct Counts {
  size_t runs = 0;
  size_t third = 0;
};

// Runs the command over the emulator once whole, then with each write in
// drops dropped, alone and with the power cut after each of the cut_after
// further writes, and judges what each run leaves.
void check_drops(const std::string& label, const std::vector<uint8_t>& before,
                 uint32_t max_transfer, const std::vector<std::string>& args, size_t drops_max,
                 const std::vector<int>& cut_after, uint64_t seed, Counts* counts) {
  const SimRun whole = run_over_sim(before, max_transfer, args, 0, -1);
  const VolState old_state = vol_state_of(before);
  const VolState new_state = vol_state_of(whole.medium);
  ASSERT_EQ(whole.status, 0) << label << ": " << whole.err;
  ASSERT_NE(old_state, new_state) << label;
  // Opening the bridge and mounting only read: every write is the command's.
  std::vector<size_t> picks(whole.writes.size());
  for (size_t i = 0; i < picks.size(); ++i) picks[i] = i;
  std::mt19937_64 rng(seed);
  std::shuffle(picks.begin(), picks.end(), rng);
  if (picks.size() > drops_max) picks.resize(drops_max);
  for (const size_t w : picks) {
    for (const int extra : cut_after) {
      const int cut = extra < 0 ? -1 : static_cast<int>(w) + 1 + extra;
      if (cut > static_cast<int>(whole.writes.size())) continue;
      const SimRun r = run_over_sim(before, max_transfer, args, whole.writes[w], cut);
      const VolState now = vol_state_of(r.medium);
      const bool intact = now.mount == VOL_OK && now.list == VOL_OK && now.verify == VOL_OK;
      const bool kept = intact && (now == old_state || now == new_state);
      const bool exact = r.status != 0 || r.medium == whole.medium;
      ++counts->runs;
      if (kept && exact) continue;
      ++counts->third;
      ADD_FAILURE() << label << " at max transfer " << max_transfer << ": write " << w + 1
                    << " of " << whole.writes.size() << " (request " << whole.writes[w]
                    << ") dropped, power cut " << cut << ", status " << r.status << ":\n"
                    << vol_state_describe(now);
    }
  }
}

// How many seeded volumes the sweep changes: a few by default (each run of
// quivet is also a run under valgrind in the memory check), more in the
// slow label.
uint64_t drop_seeds() {
  const char* n = std::getenv("QUIVET_DROP_SEEDS");
  return n != nullptr && std::atoi(n) > 0 ? static_cast<uint64_t>(std::atoi(n)) : 3;
}

class BridgeDrop : public ::testing::TestWithParam<uint32_t> {};

// The rmdir whose new copy differs from the old in a few words: its first
// write dropped, then the power cut after one or two more writes.
TEST_P(BridgeDrop, RmdirWithItsFirstWriteDroppedKeepsOldOrNew) {
  Counts counts;
  const SimRun whole = run_over_sim(seven_dirs_medium(), GetParam(), {"rmdir", "/d0"}, 0, -1);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_GE(whole.writes.size(), 3u);
  const VolState old_state = vol_state_of(seven_dirs_medium());
  const VolState new_state = vol_state_of(whole.medium);
  for (const int cut : {-1, 1, 2, 3}) {
    const SimRun r =
        run_over_sim(seven_dirs_medium(), GetParam(), {"rmdir", "/d0"}, whole.writes[0], cut);
    const VolState now = vol_state_of(r.medium);
    EXPECT_NE(r.status, 0) << "power cut " << cut;
    EXPECT_EQ(now.verify, VOL_OK) << "power cut " << cut;
    EXPECT_TRUE(now == old_state || now == new_state)
        << "power cut " << cut << ":\n" << vol_state_describe(now);
    if (cut < 0) {
      EXPECT_EQ(r.err, "quivet: rmdir: I/O error\n");
    }
    ++counts.runs;
  }
  std::printf("[ cases    ] max transfer %u: %zu runs\n", GetParam(), counts.runs);
}

// Seeded volumes, each changed by a command drawn from put, rm, mkdir and
// rmdir; drawn writes of it dropped, alone and with the power cut after the
// next write or the one after.
TEST_P(BridgeDrop, SeededCommandsWithADroppedWriteKeepOldOrNew) {
  Counts counts;
  for (uint64_t seed = 1; seed <= drop_seeds(); ++seed) {
    const std::vector<uint8_t> before = workload_medium(seed * 31 + GetParam());
    const VolState state = vol_state_of(before);
    std::string file;
    std::string empty_dir;
    for (const VisibleEntry& e : state.tree) {
      if (e.type == ENTRY_FILE && file.empty()) file = e.path;
      if (e.type == ENTRY_DIR) {
        bool holds = false;
        for (const VisibleEntry& f : state.tree) holds = holds || f.path.rfind(e.path + "/", 0) == 0;
        if (!holds && empty_dir.empty()) empty_dir = e.path;
      }
    }
    std::vector<std::vector<std::string>> commands = {{"put", "local", "/drop.new"},
                                                      {"mkdir", "/drop.dir"}};
    if (!file.empty()) commands.push_back({"rm", file});
    if (!file.empty()) commands.push_back({"put", "local", file});
    if (!empty_dir.empty()) commands.push_back({"rmdir", empty_dir});
    const std::vector<std::string>& args = commands[seed % commands.size()];
    const SimRun probe = run_over_sim(before, GetParam(), args, 0, -1);
    if (probe.status != 0) continue;  // no room on this volume
    check_drops("workload " + std::to_string(seed * 31 + GetParam()) + " " + args[0], before,
                GetParam(), args, 3, {-1, 0, 1}, seed, &counts);
  }
  std::printf("[ cases    ] max transfer %u: %zu runs, %zu third states\n", GetParam(),
              counts.runs, counts.third);
  EXPECT_GT(counts.runs, 3 * drop_seeds());
}

INSTANTIATE_TEST_SUITE_P(MaxTransfer, BridgeDrop, ::testing::Values(256u, 1024u));

}  // namespace
