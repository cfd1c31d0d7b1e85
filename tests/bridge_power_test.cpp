// Power cuts over the bridge: a put whose cartridge loses power after any of
// its write exchanges leaves a cartridge that mounts to the old state or the new.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/sim_thread.h"
#include "tests/support/vol_state.h"
#include "volume/modify.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

// A used 16 KiB volume: a directory and two files, put by the file operations.
std::vector<uint8_t> used_medium() {
  MemMedium m(Fixture::formatted(16).bytes());
  Backend b = mem_backend(&m);
  Volume vol;
  EXPECT_EQ(vol_mount(&vol, &b), VOL_OK);
  EXPECT_EQ(vol_mkdir(&vol, "docs"), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "/docs/a.txt", pattern(300).data(), 300), VOL_OK);
  EXPECT_EQ(vol_put(&vol, "b.bin", pattern(700, 3, 9).data(), 700), VOL_OK);
  return m.bytes;
}

struct PutOverBridge {
  int result = 0;
  std::vector<uint8_t> medium;  // the cartridge afterwards
  size_t write_exchanges = 0;
  std::vector<SimRequest> requests;  // as the bridge received them
};

// One put over the emulated bridge; power_cut_after < 0: no cut. The bridge
// spoils its answers as the faults say.
PutOverBridge put_over_bridge(const std::vector<uint8_t>& before, uint32_t max_transfer,
                              const char* path, const std::vector<uint8_t>& data,
                              int64_t power_cut_after, const std::vector<SimFault>& faults = {}) {
  SimThread t(before);
  t.sim.max_transfer = max_transfer;
  t.sim.power_cut_after = power_cut_after;
  t.faults = faults;
  t.sim.end_on_silence = true;
  t.start();
  PutOverBridge out;
  Backend b{};
  if (bridge_open(&b, t.path().c_str(), 0) != 0) {
    ADD_FAILURE() << "bridge did not open";
    return out;
  }
  const Captured c = capture_run([&] {
    Volume vol;
    const int rc = vol_mount(&vol, &b);
    return rc != VOL_OK ? rc : vol_put(&vol, path, data.data(), data.size());
  });
  out.result = c.status;
  backend_close(&b);
  t.join();
  out.medium = t.medium;
  for (const SimRequest& r : t.log) out.write_exchanges += r.command == CMD_WRITE ? 1 : 0;
  out.requests = t.log;
  return out;
}

struct PowerCase {
  const char* label;
  uint32_t max_transfer;
  const char* path;
  size_t size;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.label; }

class BridgePowerCut : public ::testing::TestWithParam<PowerCase> {};

TEST_P(BridgePowerCut, PutMountsToOldOrNew) {
  const PowerCase& c = GetParam();
  const std::vector<uint8_t> before = used_medium();
  const std::vector<uint8_t> data = pattern(c.size, 11, 5);
  const PutOverBridge whole = put_over_bridge(before, c.max_transfer, c.path, data, -1);
  ASSERT_EQ(whole.result, VOL_OK);
  const VolState old_state = vol_state_of(before);
  const VolState new_state = vol_state_of(whole.medium);
  ASSERT_NE(old_state, new_state);
  ASSERT_GT(whole.write_exchanges, 1u);

  for (size_t cut = 0; cut < whole.write_exchanges; ++cut) {
    const PutOverBridge r =
        put_over_bridge(before, c.max_transfer, c.path, data, static_cast<int64_t>(cut));
    const VolState now = vol_state_of(r.medium);
    EXPECT_NE(r.result, VOL_OK) << "cut after write " << cut;
    EXPECT_TRUE(now == old_state || now == new_state)
        << "cut after write " << cut << " of " << whole.write_exchanges << ":\n"
        << vol_state_describe(now);
  }
  std::printf("[ cases    ] %s: %zu power cuts, one after each write exchange\n", c.label,
              whole.write_exchanges);
}

INSTANTIATE_TEST_SUITE_P(
    All, BridgePowerCut,
    ::testing::Values(PowerCase{"NewFile", 1024, "/docs/new.dat", 2600},
                      PowerCase{"ReplaceFile", 1024, "b.bin", 1500},
                      PowerCase{"ReplaceFileSmallTransfers", 100, "/docs/a.txt", 900}),
    [](const auto& info) { return std::string(info.param.label); });

// A spoiled answer at any exchange of a put (after the identify exchange of
// opening): the put fails, or the spoiling did not matter and it succeeds;
// either way the cartridge mounts to the old state or the new one, and to
// the new one only once the commit's metadata writes had begun.
class BridgeFrameFault : public ::testing::TestWithParam<SimFaultKind> {};

TEST_P(BridgeFrameFault, ChangeMountsToOldOrNew) {
  const std::vector<uint8_t> before = used_medium();
  const std::vector<uint8_t> data = pattern(600, 5, 1);
  const PutOverBridge whole = put_over_bridge(before, 256, "/docs/a.txt", data, -1);
  ASSERT_EQ(whole.result, VOL_OK);
  const VolState old_state = vol_state_of(before);
  const VolState new_state = vol_state_of(whole.medium);
  ASSERT_NE(old_state, new_state);
  uint32_t metadata_write = 0;  // request number of the commit's first write
  for (uint32_t i = 0; i < whole.requests.size() && metadata_write == 0; ++i) {
    const SimRequest& q = whole.requests[i];
    const bool in_metadata = q.address >= META_A_OFFSET && q.address < DATA_START * BLOCK_SIZE;
    if (q.command == CMD_WRITE && in_metadata) metadata_write = i + 1;
  }
  ASSERT_GT(metadata_write, 0u);

  for (uint32_t n = 2; n <= whole.requests.size(); ++n) {
    const PutOverBridge r =
        put_over_bridge(before, 256, "/docs/a.txt", data, -1, {{GetParam(), n, 0}});
    const VolState now = vol_state_of(r.medium);
    if (r.result == VOL_OK) {
      EXPECT_EQ(now, new_state) << "spoiled answer " << n;
    } else if (n < metadata_write) {
      EXPECT_EQ(now, old_state) << "spoiled answer " << n << ":\n" << vol_state_describe(now);
    } else {
      EXPECT_TRUE(now == old_state || now == new_state)
          << "spoiled answer " << n << ":\n" << vol_state_describe(now);
    }
  }
  std::printf("[ cases    ] %s: %zu spoiled answers\n", sim_fault_name(GetParam()),
              whole.requests.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BridgeFrameFault,
    ::testing::Values(SIM_FAULT_MAGIC, SIM_FAULT_VERSION, SIM_FAULT_COMMAND, SIM_FAULT_SEQUENCE,
                      SIM_FAULT_CRC, SIM_FAULT_STATUS, SIM_FAULT_STATUS_PAYLOAD, SIM_FAULT_LONG,
                      SIM_FAULT_SHORT, SIM_FAULT_SILENT, SIM_FAULT_HALF),
    [](const auto& info) {
      std::string name = sim_fault_name(info.param);
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace
