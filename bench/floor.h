// The floor client: the least a client of the bridge must do to carry out a
// job's needed exchanges. It opens the line, sends each request as one
// write, reads the answer and checks it (header, status, length, CRC-32),
// and does nothing else: no file system, no local files. Its frames are
// made by the same frame and CRC-32 code as quivet's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/expect.h"

/// What one floor run cost, from the open of the line to its close.
struct FloorRun {
  int64_t wall_ns;
  int64_t cpu_ns;  // this thread's user and system time
};

/// Sends the requests in order to the bridge at device, each answer awaited
/// before the next request. 0, or -1 with a message.
int bench_floor_run(const std::string& device, const std::vector<NeedRequest>& requests,
                    FloorRun* out);
