// The bridge backend over the emulator on a pseudo-terminal: opening and
// identifying, chunked reads and writes, status and reset, and the numbers
// of a bridge opened again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backend/bridge.h"
#include "backend/crc32.h"
#include "backend/frame.h"
#include "backend/image.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/run.h"
#include "tests/support/sim_thread.h"

namespace {

// A record that a failed open must leave exactly as it was.
Backend sentinel_backend() {
  Backend b{};
  b.state = reinterpret_cast<void*>(0x1234);
  b.name = "untouched";
  return b;
}

struct IdentifyCase {
  const char* label;
  uint32_t protocol;
  uint32_t max_transfer;
  std::vector<SimFault> faults;
  std::string err;  // with "@" standing for the device path
  bool opens;
};

void PrintTo(const IdentifyCase& c, std::ostream* os) { *os << c.label; }

std::string with_path(std::string text, const std::string& path) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, path);
  return text;
}

class BridgeIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(BridgeIdentify, AcceptsOrRefuses) {
  const IdentifyCase& c = GetParam();
  SimThread t(std::vector<uint8_t>(8192));
  t.sim.protocol = c.protocol;
  t.sim.max_transfer = c.max_transfer;
  t.sim.firmware = 0x00010203;
  t.sim.capabilities = 0xDEADBEEF;
  t.sim.end_on_silence = true;
  t.faults = c.faults;
  t.start();
  Backend b = sentinel_backend();
  const Captured r = capture_run([&] { return bridge_open(&b, t.path().c_str(), 0); });
  EXPECT_EQ(r.err, with_path(c.err, t.path()));
  EXPECT_EQ(r.out, "");
  if (c.opens) {
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(b.name, "USB CDC bridge");
    EXPECT_EQ(b.read, &bridge_read);
    EXPECT_EQ(b.write, &bridge_write);
    EXPECT_EQ(b.sync, &bridge_sync);
    EXPECT_EQ(b.bridge_info, &bridge_get_info);
    EXPECT_EQ(b.status, &bridge_status);
    EXPECT_EQ(b.reset, &bridge_reset);
    EXPECT_EQ(b.close, &bridge_close);
    BridgeInfo info{};
    EXPECT_EQ(backend_bridge_info(&b, &info), 0);
    EXPECT_EQ(info.protocol, 1u);
    EXPECT_EQ(info.max_transfer, c.max_transfer);
    EXPECT_EQ(info.firmware, 0x00010203u);
    EXPECT_EQ(info.capabilities, 0xDEADBEEFu);
    backend_close(&b);
  } else {
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(b.state, reinterpret_cast<void*>(0x1234));
    EXPECT_STREQ(b.name, "untouched");
    EXPECT_EQ(b.read, nullptr);
  }
  EXPECT_TRUE(t.ended_within(2000)) << "the device was left open";
  ASSERT_GE(t.log.size(), 1u);
  EXPECT_EQ(t.log[0].command, CMD_IDENTIFY);
  EXPECT_EQ(t.log[0].sequence, 1u);
  EXPECT_EQ(t.log.size(), 1u);
}

const std::string NO_BRIDGE = "quivet: @ did not answer as an LX47 KVD bridge\n";
const std::string BAD_SIZE = "quivet: invalid bridge transfer size\n";
const std::string BAD_PROTOCOL = "quivet: incompatible bridge protocol version\n";

INSTANTIATE_TEST_SUITE_P(
    All, BridgeIdentify,
    ::testing::Values(
        IdentifyCase{"MaxTransfer1", 1, 1, {}, "", true},
        IdentifyCase{"MaxTransfer1024", 1, 1024, {}, "", true},
        IdentifyCase{"MaxTransfer0", 1, 0, {}, BAD_SIZE, false},
        IdentifyCase{"MaxTransfer1025", 1, 1025, {}, BAD_SIZE, false},
        IdentifyCase{"Protocol2", 2, 1024, {}, BAD_PROTOCOL, false},
        IdentifyCase{"ProtocolBeforeSize", 0, 0, {}, BAD_PROTOCOL, false},
        IdentifyCase{"Payload15", 1, 1024, {{SIM_FAULT_SHORT, 1, 1}}, NO_BRIDGE, false},
        IdentifyCase{"Payload17", 1, 1024, {{SIM_FAULT_LONG, 1, 1}},
                     "quivet: bridge response too large (17 bytes)\n" + NO_BRIDGE, false},
        IdentifyCase{"ErrorStatus", 1, 1024, {{SIM_FAULT_STATUS_PAYLOAD, 1, 6}},
                     "quivet: bridge status 6 for command 0x02\n" + NO_BRIDGE, false},
        IdentifyCase{"BadHeader", 1, 1024, {{SIM_FAULT_SEQUENCE, 1, 0}},
                     "quivet: invalid response header from bridge\n" + NO_BRIDGE, false},
        IdentifyCase{"HangUp", 1, 1024, {{SIM_FAULT_HALF, 1, 3}}, NO_BRIDGE, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BridgeOpen, NotATerminalOrMissing) {
  TempDir dir;
  write_bytes(dir.file("plain"), std::vector<uint8_t>(64));
  Backend b = sentinel_backend();
  Captured r = capture_run([&] { return bridge_open(&b, dir.file("plain").c_str(), 0); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "quivet: cannot configure " + dir.file("plain") + ": " + std::strerror(ENOTTY) +
                       "\n");
  r = capture_run([&] { return bridge_open(&b, dir.file("none").c_str(), 1); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "quivet: cannot open " + dir.file("none") + ": " + std::strerror(ENOENT) + "\n");
  EXPECT_FALSE(file_exists(dir.file("none")));
  EXPECT_STREQ(b.name, "untouched");
  r = capture_run([&] { return bridge_open(nullptr, dir.file("plain").c_str(), 0) +
                               bridge_open(&b, nullptr, 0) * 10; });
  EXPECT_EQ(r.status, -11);
  EXPECT_EQ(r.err, "");
}

// An open bridge over a patterned 16 KiB cartridge.
class BridgeOpenLink : public ::testing::Test {
 protected:
  SimThread t{pattern(16384)};
  Backend b{};
  std::vector<uint8_t> before = t.medium;

  void open_with(uint32_t max_transfer) {
    t.sim.max_transfer = max_transfer;
    t.start();
    ASSERT_EQ(bridge_open(&b, t.path().c_str(), 0), 0);
  }
  // The requests after the identify exchange, once the bridge is closed.
  std::vector<SimRequest> requests() {
    backend_close(&b);
    t.join();
    return std::vector<SimRequest>(t.log.begin() + 1, t.log.end());
  }
  void TearDown() override { backend_close(&b); }
};

struct Chunk {
  uint32_t address;
  uint32_t length;
};

struct ChunkCase {
  uint32_t max_transfer;
  uint32_t offset;
  uint32_t length;
  std::vector<Chunk> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.length << " bytes at " << c.offset << " by " << c.max_transfer;
}

class BridgeChunks : public BridgeOpenLink, public ::testing::WithParamInterface<ChunkCase> {};

// What the moved hook has been handed, one entry per call.
std::vector<size_t> moved_kept;
void moved_keep(size_t bytes) { moved_kept.push_back(bytes); }

TEST_P(BridgeChunks, ReadAndWriteSplitByMaxTransfer) {
  const ChunkCase& c = GetParam();
  open_with(c.max_transfer);
  moved_kept.clear();
  b.moved = moved_keep;
  std::vector<uint8_t> buf(c.length);
  ASSERT_EQ(backend_read(&b, c.offset, buf.data(), buf.size()), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), before.begin() + c.offset));
  const std::vector<uint8_t> data = pattern(c.length, 3, 9);
  ASSERT_EQ(backend_write(&b, c.offset, data.data(), data.size()), 0);
  EXPECT_EQ(backend_read(&b, 0, buf.data(), 0), 0);
  EXPECT_EQ(backend_write(&b, 0, data.data(), 0), 0);
  // Each exchange's payload is counted once it is done, reads and writes.
  std::vector<size_t> moved;
  for (int pass = 0; pass < 2; ++pass) {
    for (const Chunk& chunk : c.chunks) moved.push_back(chunk.length);
  }
  EXPECT_EQ(moved_kept, moved);

  const std::vector<SimRequest> reqs = requests();
  ASSERT_EQ(reqs.size(), 2 * c.chunks.size());
  uint32_t done = 0;
  for (size_t i = 0; i < c.chunks.size(); ++i) {
    const SimRequest& rd = reqs[i];
    const SimRequest& wr = reqs[c.chunks.size() + i];
    EXPECT_EQ(rd.command, CMD_READ);
    EXPECT_EQ(rd.sequence, i + 2);
    EXPECT_EQ(rd.address, c.chunks[i].address);
    EXPECT_EQ(rd.length, c.chunks[i].length);
    EXPECT_EQ(rd.crc, 0u);
    EXPECT_EQ(wr.command, CMD_WRITE);
    EXPECT_EQ(wr.sequence, c.chunks.size() + i + 2);
    EXPECT_EQ(wr.address, c.chunks[i].address);
    EXPECT_EQ(wr.length, c.chunks[i].length);
    EXPECT_EQ(wr.payload_size, c.chunks[i].length);
    EXPECT_EQ(wr.crc, crc32(data.data() + done, c.chunks[i].length));
    done += c.chunks[i].length;
  }
  std::vector<uint8_t> want = before;
  std::copy(data.begin(), data.end(), want.begin() + c.offset);
  EXPECT_EQ(t.medium, want);
}

INSTANTIATE_TEST_SUITE_P(
    All, BridgeChunks,
    ::testing::Values(ChunkCase{1024, 0x0400, 2500, {{0x0400, 1024}, {0x0800, 1024}, {0x0C00, 452}}},
                      ChunkCase{1, 0x0010, 3, {{0x10, 1}, {0x11, 1}, {0x12, 1}}},
                      ChunkCase{512, 0, 512, {{0, 512}}}));

TEST_F(BridgeOpenLink, ShortChunkOrOutsideTheCartridgeFailsTheRead) {
  t.fault(SIM_FAULT_SHORT, 3, 1);  // second chunk one byte short
  open_with(1024);
  moved_kept.clear();
  b.moved = moved_keep;
  std::vector<uint8_t> buf(4096);
  Captured r = capture_run([&] { return backend_read(&b, 0, buf.data(), buf.size()); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(moved_kept, std::vector<size_t>{1024});  // the short chunk is not counted
  r = capture_run([&] { return backend_read(&b, 16000, buf.data(), 1024); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "quivet: bridge status 4 for command 0x10\n");
  EXPECT_EQ(requests().size(), 3u);  // gave up at the failing chunk
}

TEST_F(BridgeOpenLink, WriteAnswerWithPayloadFails) {
  t.fault(SIM_FAULT_LONG, 2, 1);
  t.fault(SIM_FAULT_LONG, 3, 2);
  open_with(1024);
  const uint8_t data[4] = {1, 2, 3, 4};
  Captured r = capture_run([&] { return backend_write(&b, 0, data, sizeof data); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "");
  r = capture_run([&] { return backend_write(&b, 0, data, sizeof data); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "quivet: bridge response too large (2 bytes)\n");
}

TEST_F(BridgeOpenLink, StatusAndReset) {
  t.sim.controller = 0x41;
  t.fault(SIM_FAULT_SHORT, 3, 1);  // status with an empty payload
  t.fault(SIM_FAULT_LONG, 5, 1);   // reset answered with one byte
  t.fault(SIM_FAULT_STATUS_PAYLOAD, 6, 5);
  open_with(1024);
  uint8_t status = 0;
  EXPECT_EQ(backend_status(&b, &status), 0);
  EXPECT_EQ(status, 0x41);
  EXPECT_EQ(backend_status(&b, &status), -1);
  EXPECT_EQ(backend_reset(&b), 0);
  EXPECT_EQ(backend_reset(&b), -1);
  const Captured r = capture_run([&] { return backend_status(&b, &status); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "quivet: bridge status 5 for command 0x12\n");
  EXPECT_EQ(backend_sync(&b), 0);
  EXPECT_EQ(bridge_status(nullptr, &status), -1);
  EXPECT_EQ(bridge_status(b.state, nullptr), -1);
  EXPECT_EQ(bridge_reset(nullptr), -1);
  EXPECT_EQ(bridge_get_info(nullptr, nullptr), -1);
  bridge_close(nullptr);
  const std::vector<SimRequest> reqs = requests();
  ASSERT_EQ(reqs.size(), 5u);  // sync sends nothing
  EXPECT_EQ(reqs[0].command, CMD_STATUS);
  EXPECT_EQ(reqs[2].command, CMD_RESET);
  EXPECT_EQ(reqs[2].length, 0u);
}

// Once a front end points the record's hook elsewhere, the protocol messages
// go there and not to standard error; a null hook means standard error again.
std::string hook_lines;
void hook_keep(const char* line) { hook_lines += line; }

TEST_F(BridgeOpenLink, ProtocolMessagesGoThroughTheDiagHook) {
  t.fault(SIM_FAULT_CRC, 3);
  open_with(1024);
  EXPECT_EQ(b.diag, &backend_diag_stderr);
  hook_lines.clear();
  b.diag = hook_keep;
  std::vector<uint8_t> buf(1024);
  Captured r = capture_run([&] {
    return backend_read(&b, 16000, buf.data(), 1024) + backend_read(&b, 0, buf.data(), 16);
  });
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hook_lines,
            "quivet: bridge status 4 for command 0x10\n"
            "quivet: CRC mismatch in bridge response\n");

  const std::string heard = hook_lines;
  b.diag = nullptr;
  r = capture_run([&] { return backend_read(&b, 16000, buf.data(), 1024); });
  EXPECT_EQ(r.err, "quivet: bridge status 4 for command 0x10\n");
  EXPECT_EQ(hook_lines, heard);
}

}  // namespace

// ----- A bridge opened again by the same program -----

namespace {

// The numbers of a link's first two requests after the one before it ended
// at last: its identify exchange, then its first read.
struct ReopenCase {
  uint32_t last;
  uint32_t identify;
  uint32_t next;
};

void PrintTo(const ReopenCase& c, std::ostream* os) { *os << "after " << c.last; }

class BridgeReopen : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(BridgeReopen, RequestsGoOnFromTheLastOneModulo2To32) {
  const ReopenCase& c = GetParam();
  SimThread t(pattern(8192));
  t.start();
  Backend b{};
  ASSERT_EQ(bridge_open_after(&b, t.path().c_str(), c.last), 0);
  EXPECT_EQ(bridge_last_sequence(&b), c.identify);
  std::vector<uint8_t> buf(256);
  ASSERT_EQ(backend_read(&b, 0x100, buf.data(), buf.size()), 0);
  EXPECT_EQ(buf, std::vector<uint8_t>(t.medium.begin() + 0x100, t.medium.begin() + 0x200));
  EXPECT_EQ(bridge_last_sequence(&b), c.next);
  backend_close(&b);
  t.join();
  ASSERT_EQ(t.log.size(), 2u);
  EXPECT_EQ(t.log[0].command, CMD_IDENTIFY);
  EXPECT_EQ(t.log[0].sequence, c.identify);
  EXPECT_EQ(t.log[1].command, CMD_READ);
  EXPECT_EQ(t.log[1].sequence, c.next);
}

INSTANTIATE_TEST_SUITE_P(All, BridgeReopen,
                         ::testing::Values(ReopenCase{0, 1, 2}, ReopenCase{4, 5, 6},
                                           ReopenCase{0x7FFFFFFF, 0x80000000, 0x80000001},
                                           ReopenCase{0xFFFFFFFE, 0xFFFFFFFF, 0},
                                           ReopenCase{0xFFFFFFFF, 0, 1}));

// The number to carry on from is read off the link before it is closed, a
// failed exchange's number included: a link of five requests (identify, a
// read in three chunks, a status the bridge refuses) ends at 5, and the next
// link's first two requests are 6 and 7.
TEST(BridgeReopenChain, TheNextLinkGoesOnFromTheFailedExchange) {
  SimThread first(pattern(8192));
  first.fault(SIM_FAULT_STATUS, 5, 6);
  first.start();
  Backend b{};
  ASSERT_EQ(bridge_open(&b, first.path().c_str(), 0), 0);
  std::vector<uint8_t> buf(2500);
  ASSERT_EQ(backend_read(&b, 0, buf.data(), buf.size()), 0);
  uint8_t status = 0;
  const Captured r = capture_run([&] { return backend_status(&b, &status); });
  EXPECT_EQ(r.status, -1);
  const uint32_t last = bridge_last_sequence(&b);
  EXPECT_EQ(last, 5u);
  backend_close(&b);
  EXPECT_EQ(bridge_last_sequence(&b), 0u);  // the closed record no longer knows
  first.join();
  ASSERT_EQ(first.log.size(), 5u);
  EXPECT_EQ(first.log[4].sequence, 5u);

  SimThread second(first.medium);
  second.start();
  ASSERT_EQ(bridge_open_after(&b, second.path().c_str(), last), 0);
  ASSERT_EQ(backend_status(&b, &status), 0);
  backend_close(&b);
  second.join();
  ASSERT_EQ(second.log.size(), 2u);
  EXPECT_EQ(second.log[0].sequence, 6u);
  EXPECT_EQ(second.log[1].sequence, 7u);
}

TEST(BridgeReopenChain, AnythingButAnOpenBridgeHasNoLastNumber) {
  TempDir dir;
  write_bytes(dir.file("c.kvd"), pattern(8192));
  Backend image{};
  ASSERT_EQ(image_open(&image, dir.file("c.kvd").c_str(), 0), 0);
  std::vector<uint8_t> buf(64);
  ASSERT_EQ(backend_read(&image, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(bridge_last_sequence(&image), 0u);
  backend_close(&image);
  const Backend closed{};
  EXPECT_EQ(bridge_last_sequence(&closed), 0u);
  EXPECT_EQ(bridge_last_sequence(nullptr), 0u);
}

// A late answer to a request of the link before, arriving ahead of the
// answer to the new link's read, carries a number of the old link: it is
// refused, and its bytes never reach the reader. The answer numbered as the
// read is taken (which shows the planted answer is what is read first).
struct StaleCase {
  const char* label;
  uint32_t last;   // where the link before ended
  uint32_t stale;  // the number the planted answer carries
  bool taken;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.label; }

class BridgeStaleAnswer : public ::testing::TestWithParam<StaleCase> {};

TEST_P(BridgeStaleAnswer, AnAnswerToAnOldRequestIsNeverTakenForANewOne) {
  const StaleCase& c = GetParam();
  SimThread t(pattern(8192));
  t.start();
  Backend b{};
  ASSERT_EQ(bridge_open_after(&b, t.path().c_str(), c.last), 0);
  const std::vector<uint8_t> old_bytes = pattern(16, 11, 3);
  FrameHeader h{};
  for (size_t i = 0; i < 4; ++i) h.magic[i] = FRAME_MAGIC_RESPONSE[i];
  h.version = FRAME_VERSION;
  h.command = CMD_READ;
  h.sequence = c.stale;
  h.length = static_cast<uint32_t>(old_bytes.size());
  h.crc = crc32(old_bytes.data(), old_bytes.size());
  const FrameBytes header = bridge_frame_encode(h);
  std::vector<uint8_t> late(header.size() + old_bytes.size());
  std::copy(header.begin(), header.end(), late.begin());
  std::copy(old_bytes.begin(), old_bytes.end(), late.begin() + FRAME_HEADER_SIZE);
  ASSERT_EQ(t.send_unasked(late), 0);

  std::vector<uint8_t> buf(16, 0xEE);
  const Captured r = capture_run([&] { return backend_read(&b, 0, buf.data(), buf.size()); });
  if (c.taken) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(buf, old_bytes);
  } else {
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "quivet: invalid response header from bridge\n");
    EXPECT_EQ(buf, std::vector<uint8_t>(16, 0xEE));
  }
  backend_close(&b);
}

INSTANTIATE_TEST_SUITE_P(
    All, BridgeStaleAnswer,
    ::testing::Values(
        // The old link's second request: the number a link counting from 1
        // again would give this read.
        StaleCase{"SecondOfTheOldLink", 40, 2, false},
        StaleCase{"FirstOfTheOldLink", 40, 1, false},
        StaleCase{"LastOfTheOldLink", 40, 40, false},
        StaleCase{"TwoBeforeAWrap", 0xFFFFFFFF, 0xFFFFFFFE, false},
        StaleCase{"LastBeforeAWrap", 0xFFFFFFFF, 0xFFFFFFFF, false},
        StaleCase{"NumberedAsTheRead", 40, 42, true},
        StaleCase{"NumberedAsTheReadAfterAWrap", 0xFFFFFFFF, 1, true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
