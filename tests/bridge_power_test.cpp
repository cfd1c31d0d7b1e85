// Power cuts over the bridge: a put whose cartridge loses power after any of
// its write exchanges leaves a cartridge that mounts to the old state or the new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "backend/bridge.h"
#include "backend/frame.h"
#include "tests/support/capture.h"
#include "tests/support/changes.h"
#include "tests/support/fixture.h"
#include "tests/support/mem_backend.h"
#include "tests/support/sim_thread.h"
#include "tests/support/vol_state.h"
#include "tests/support/workload.h"
#include "volume/modify.h"
#include "volume/volume.h"
#include "volume/write.h"

namespace {

struct PutOverBridge {
  int result = 0;
  std::vector<uint8_t> medium;  // the cartridge afterwards
  size_t write_exchanges = 0;
  std::vector<SimRequest> requests;  // as the bridge received them
};

// One change over the emulated bridge, mounted first; power_cut_after < 0:
// no cut, else the power goes in the write exchange after that many, which
// still stores its first keep bytes. The bridge spoils its answers as the
// faults say. On a socket pair the line needs no terminal set-up.
PutOverBridge change_over_bridge(const std::vector<uint8_t>& before, uint32_t max_transfer,
                                 const std::function<int(Volume*)>& change,
                                 int64_t power_cut_after, uint32_t keep = 0,
                                 const std::vector<SimFault>& faults = {},
                                 SimThread::Line line = SimThread::PTY) {
  SimThread t(before, line);
  t.sim.max_transfer = max_transfer;
  t.sim.power_cut_after = power_cut_after;
  t.sim.power_cut_keep = keep;
  t.faults = faults;
  t.sim.end_on_silence = true;
  t.start();
  PutOverBridge out;
  Backend b{};
  const int opened = line == SimThread::PTY ? bridge_open(&b, t.path().c_str(), 0)
                                            : bridge_attach(&b, dup(t.client_fd()), "socket");
  if (opened != 0) {
    ADD_FAILURE() << "bridge did not open";
    return out;
  }
  const Captured c = capture_run([&] {
    Volume vol;
    const int rc = vol_mount(&vol, &b);
    return rc != VOL_OK ? rc : change(&vol);
  });
  out.result = c.status;
  backend_close(&b);
  t.join();
  out.medium = t.medium;
  for (const SimRequest& r : t.log) out.write_exchanges += r.command == CMD_WRITE ? 1 : 0;
  out.requests = t.log;
  return out;
}

// One put over the emulated bridge; power_cut_after < 0: no cut.
PutOverBridge put_over_bridge(const std::vector<uint8_t>& before, uint32_t max_transfer,
                              const char* path, const std::vector<uint8_t>& data,
                              int64_t power_cut_after, const std::vector<SimFault>& faults = {}) {
  return change_over_bridge(
      before, max_transfer,
      [&](Volume* vol) { return vol_put(vol, path, data.data(), data.size()); }, power_cut_after,
      0, faults);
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

// Power cuts inside the transfers of a change: over a bridge of max transfer
// 16, 64 and 256 bytes, on seeded random volumes, each with a change drawn
// from the table, the power goes after each write exchange, with the next
// exchange either lost or torn after a drawn byte. Whatever is left mounts
// to the old state or the new one, with every file intact.
class BridgeTransferCut : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BridgeTransferCut, ChangeMountsToOldOrNew) {
  const uint32_t max_transfer = GetParam();
  const uint64_t states = max_transfer <= 16 ? 6 : max_transfer <= 64 ? 12 : 24;
  size_t cuts = 0;
  size_t third = 0;
  for (uint64_t seed = 1; seed <= states; ++seed) {
    std::mt19937_64 rng(seed * 104729u + max_transfer);
    const std::vector<uint8_t> before = workload_medium(seed + 20000 + max_transfer);
    const ChangeKind& kind = change_kinds()[rng() % change_kinds().size()];
    const auto change = [&kind](Volume* v) { return kind.run(v); };
    const PutOverBridge whole =
        change_over_bridge(before, max_transfer, change, -1, 0, {}, SimThread::SOCKET);
    const VolState old_state = vol_state_of(before);
    const VolState new_state = vol_state_of(whole.medium);
    if (whole.result != VOL_OK || old_state == new_state) continue;  // the kind does not apply
    std::vector<uint32_t> lengths;
    for (const SimRequest& q : whole.requests) {
      if (q.command == CMD_WRITE) lengths.push_back(q.length);
    }
    for (size_t cut = 0; cut < lengths.size(); ++cut) {
      const uint32_t len = lengths[cut];
      std::vector<uint32_t> keeps = {0};
      if (len >= 2) keeps.push_back(1 + static_cast<uint32_t>(rng() % (len - 1)));
      for (const uint32_t keep : keeps) {
        const PutOverBridge r = change_over_bridge(before, max_transfer, change,
                                                   static_cast<int64_t>(cut), keep, {},
                                                   SimThread::SOCKET);
        const VolState now = vol_state_of(r.medium);
        ++cuts;
        const bool intact = now.list == VOL_OK && now.verify == VOL_OK;
        EXPECT_NE(r.result, VOL_OK);
        if (!intact || (now != old_state && now != new_state)) {
          ++third;
          ADD_FAILURE() << "workload " << seed + 20000 + max_transfer << " " << kind.label
                        << ": cut after write " << cut << " of " << lengths.size()
                        << ", the next torn after " << keep << ":\n"
                        << vol_state_describe(now);
        }
      }
    }
  }
  std::printf("[ cases    ] max transfer %u: %zu cuts, %zu third states\n", max_transfer, cuts,
              third);
  EXPECT_GT(cuts, 0u);
}

INSTANTIATE_TEST_SUITE_P(MaxTransfer, BridgeTransferCut, ::testing::Values(16u, 64u, 256u));

// A 10 KiB cartridge with seven directories and a file replaced once
// (generation 9), then an rmdir cut after its first write exchange of 256
// bytes: the cartridge keeps the directory and the file's last content.
TEST(BridgeTransferCut, RmdirCutAfterTheFirstPieceKeepsTheOldState) {
  const std::vector<uint8_t> before = seven_dirs_medium();
  const VolState old_state = vol_state_of(before);
  ASSERT_EQ(old_state.generation, 9);

  const auto rmdir = [](Volume* v) { return vol_rmdir(v, "/d0"); };
  const PutOverBridge whole = change_over_bridge(before, 256, rmdir, -1);
  ASSERT_EQ(whole.result, VOL_OK);
  const VolState new_state = vol_state_of(whole.medium);
  const PutOverBridge cut = change_over_bridge(before, 256, rmdir, 1);
  EXPECT_NE(cut.result, VOL_OK);
  const VolState now = vol_state_of(cut.medium);
  EXPECT_EQ(now.verify, VOL_OK);
  EXPECT_TRUE(now == old_state || now == new_state) << vol_state_describe(now);
  ASSERT_FALSE(now.tree.empty());
  const VisibleEntry& f = now.tree.back();
  EXPECT_EQ(f.path, "/f");
  EXPECT_EQ(f.bytes, std::vector<uint8_t>{'@'});
}

}  // namespace
