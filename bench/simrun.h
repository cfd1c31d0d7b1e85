// One command run against the bridge emulator, with the emulator's own
// count of what crossed the wire.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/expect.h"

/// How the emulator models the line.
struct SimModel {
  uint32_t delay_us;      // per exchange
  uint32_t byte_rate;     // bytes per second
  uint32_t max_transfer;  // the bridge's largest payload
};

/// What one run over the emulator showed.
struct SimResult {
  WireCost wire;     // as the emulator counted it
  int64_t wall_ns;   // the quivet run alone
  int64_t cpu_ns;    // quivet's own user and system time
  int status;        // quivet's exit status
};

/// Starts the emulator on image, runs quivet --device <its terminal> args,
/// stops the emulator and reads its statistics. 0, or -1 with a message.
int bench_sim_run(const std::string& sim, const std::string& quivet, const std::string& image,
                  const std::string& stats_path, const SimModel& model,
                  const std::vector<std::string>& args, SimResult* out);

/// The same with the floor client in quivet's place, sending requests; its
/// CPU time is the client's own. 0, or -1 with a message.
int bench_sim_floor(const std::string& sim, const std::string& image,
                    const std::string& stats_path, const SimModel& model,
                    const std::vector<NeedRequest>& requests, SimResult* out);
