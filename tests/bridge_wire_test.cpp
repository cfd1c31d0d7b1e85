// The bridge's frames, CRC-32 and the request/response exchange.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend/crc32.h"
#include "backend/frame.h"
#include "backend/link.h"
#include "tests/support/capture.h"
#include "tests/support/fixture.h"
#include "tests/support/sim_thread.h"

namespace {

// Takes the length from the string itself, so the known values below can be written as plain text
// with no terminator counted.
uint32_t crc_of(const std::string& s) {
  return crc32(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The CRC written out from its definition: eight shift-and-XOR steps per byte.
uint32_t crc32_bitwise(const uint8_t* data, size_t len) {
  // Start value and final XOR are both all ones, so with no bytes they cancel and the result is 0,
  // the value KnownValues expects for a null pointer and length 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    // Bits leave at the low end, so the polynomial stands in its reflected form. A 1 shifted out
    // XORs it in; a 0 only shifts.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// 0xCBF43926 is the published check value of CRC-32 for the nine digits. The first case also fixes
// that a null pointer is allowed when the length is 0.
TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
}

// Seeded random payloads of every length up to a frame and beyond, each
// compared with the bitwise definition, whole and from an odd start.
TEST(Crc32, SameAsBitwiseFormOnRandomData) {
  std::mt19937 rng(20261222);
  std::vector<uint8_t> data(1100);
  // The step grows with the length: 0 to 16 are all tried, then 18, 20 and so on to 32, then 35.
  // Short lengths are covered densely and long ones sampled, which keeps the slow bitwise form
  // affordable.
  for (size_t len = 0; len <= data.size(); len += 1 + len / 16) {
    // The whole buffer is refilled, not just the first len bytes, so a CRC that reads past its
    // length picks up random data and disagrees.
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(crc32(data.data(), len), crc32_bitwise(data.data(), len)) << "length " << len;
    // Below two bytes the shifted run would be empty or its length would wrap below zero.
    if (len > 1) {
      ASSERT_EQ(crc32(data.data() + 1, len - 1), crc32_bitwise(data.data() + 1, len - 1))
          << "length " << len - 1 << " from byte 1";
    }
  }
}

// Every byte of the numeric fields after the command differs from its neighbours, so a swapped,
// shifted or big-endian field shows. For example reserved 0xA1B2 must appear as B2 A1 at bytes 6
// and 7, and sequence 0x01020304 as 04 03 02 01 at bytes 8 to 11.
TEST(FrameHeader, EveryFieldAtItsOffsetLittleEndian) {
  const FrameHeader h{{'K', 'V', 'D', 'Q'}, 1,          0x11,       0xA1B2,    0x01020304,
                      0x05060708,           0x090A0B0C, 0x0D0E0F10, 0x11121314};
  const FrameBytes want = {'K',  'V',  'D',  'Q',  1,    0x11, 0xB2, 0xA1, 0x04, 0x03,
                           0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09,
                           0x10, 0x0F, 0x0E, 0x0D, 0x14, 0x13, 0x12, 0x11};
  EXPECT_EQ(bridge_frame_encode(h), want);
  // Decoding starts from the hand-written bytes, not from the encoder's output, so the same
  // mistake in both directions cannot cancel out.
  const FrameHeader back = bridge_frame_decode(want);
  // The magic is four characters without a terminator, so it is compared by length.
  EXPECT_EQ(std::memcmp(back.magic, h.magic, 4), 0);
  EXPECT_EQ(back.version, h.version);
  EXPECT_EQ(back.command, h.command);
  EXPECT_EQ(back.reserved, h.reserved);
  EXPECT_EQ(back.sequence, h.sequence);
  EXPECT_EQ(back.status, h.status);
  EXPECT_EQ(back.address, h.address);
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.crc, h.crc);
}

// A socket pair with a response already waiting for the client.
struct CannedLine {
  // Both ends stay at -1 when the pair cannot be made; the writes in respond then fail their
  // assertions.
  int client = -1;
  int bridge = -1;
  CannedLine() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      client = fds[0];
      bridge = fds[1];
    }
  }
  ~CannedLine() {
    close(client);
    close(bridge);
  }
  // Must run before the exchange, with the sequence number that exchange will use. The socket
  // buffers the bytes, so one thread can play both sides as long as the answer fits the buffer. An
  // assertion that fails here leaves only this method, not the test that called it.
  void respond(uint8_t command, uint32_t sequence, const std::vector<uint8_t>& payload) const {
    // The CRC covers the payload alone and is 0 when there is none.
    FrameHeader h{{'K', 'V', 'D', 'R'}, 1, command, 0, sequence, 0, 0,
                  static_cast<uint32_t>(payload.size()),
                  payload.empty() ? 0 : crc32(payload.data(), payload.size())};
    const FrameBytes b = bridge_frame_encode(h);
    ASSERT_EQ(write(bridge, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    if (!payload.empty()) {
      ASSERT_EQ(write(bridge, payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    }
  }
  // Drains what the client has written so far. MSG_DONTWAIT makes recv fail on an empty line
  // instead of blocking, and that ends the loop; call it once the exchange has returned.
  std::vector<uint8_t> sent() const {
    std::vector<uint8_t> all;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = recv(bridge, buf, sizeof buf, MSG_DONTWAIT)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
  }
};

// One request and the header it must produce. For a read, capacity is also the number of bytes
// asked for; for the other commands it only bounds the answer and does not appear in the request.
struct RequestCase {
  const char* label;
  uint8_t command;
  uint32_t address;
  uint32_t payload_len;
  uint32_t capacity;
  uint32_t want_length;
  bool payload_follows;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.label; }

class BridgeRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(BridgeRequest, HeaderAndPayloadOnTheWire) {
  const RequestCase& c = GetParam();
  CannedLine line;
  const std::vector<uint8_t> payload = pattern(c.payload_len, 13, 5);
  // The link starts at sequence 0 and counts up before sending, so the waiting answer has to carry
  // 1. Only a read is answered with a payload.
  line.respond(c.command, 1, std::vector<uint8_t>(c.command == CMD_READ ? c.capacity : 0, 0x42));
  std::vector<uint8_t> response(c.capacity + 1);
  BridgeLink link{line.client, 0, 1024, 0, 0, nullptr, nullptr};
  // A value that no case expects, so a length that is never stored is noticed.
  uint32_t got = 99;
  ASSERT_EQ(bridge_transact(&link, c.command, c.address, payload.data(), c.payload_len,
                            response.data(), c.capacity, &got),
            0);
  EXPECT_EQ(got, c.command == CMD_READ ? c.capacity : 0);

  const std::vector<uint8_t> sent = line.sent();
  // The exact size proves that nothing trails the header when no payload should follow, as in the
  // read that is handed 4 bytes and must not send them.
  ASSERT_EQ(sent.size(), FRAME_HEADER_SIZE + (c.payload_follows ? c.payload_len : 0));
  FrameBytes head{};
  std::copy_n(sent.begin(), FRAME_HEADER_SIZE, head.begin());
  const FrameHeader h = bridge_frame_decode(head);
  EXPECT_TRUE(bridge_frame_magic_is(h, FRAME_MAGIC_REQUEST));
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.command, c.command);
  EXPECT_EQ(h.reserved, 0);
  EXPECT_EQ(h.sequence, 1u);
  EXPECT_EQ(h.status, 0u);
  EXPECT_EQ(h.address, c.address);
  EXPECT_EQ(h.length, c.want_length);
  EXPECT_EQ(h.crc, c.payload_follows ? crc32(payload.data(), c.payload_len) : 0u);
  if (c.payload_follows) {
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), sent.begin() + FRAME_HEADER_SIZE));
  }
}

// The length field means different things by command: Read300 sends 300, its capacity, with no
// payload; Write256 sends 256, its payload size; Identify sends 0 although it has room for 16
// bytes.
INSTANTIATE_TEST_SUITE_P(
    All, BridgeRequest,
    ::testing::Values(RequestCase{"Read300", CMD_READ, 0x0100, 0, 300, 300, false},
                      RequestCase{"ReadSendsNoPayloadEvenIfGiven", CMD_READ, 0x10, 4, 8, 8, false},
                      RequestCase{"Write256", CMD_WRITE, 0x0500, 256, 1, 256, true},
                      RequestCase{"WriteEmpty", CMD_WRITE, 0x0500, 0, 1, 0, false},
                      RequestCase{"Identify", CMD_IDENTIFY, 0, 0, 16, 0, false},
                      RequestCase{"Status", CMD_STATUS, 0, 0, 1, 0, false},
                      RequestCase{"Reset", CMD_RESET, 0, 0, 1, 0, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Responses to a status request (capacity 1), spoilt by the emulator.
struct ResponseCase {
  const char* label;
  // Each fault is a kind, the number of the request it hits, counted from 1, and an argument for
  // the kind.
  std::vector<SimFault> faults;
  // -1 for a frame that is rejected, the negated status for a sound frame that reports an error.
  int result;
  std::string err;
  uint32_t out_len;  // what the exchange stores, 99 when it stores nothing
  int left_unread;   // response bytes still on the line afterwards
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.label; }

class BridgeResponse : public ::testing::TestWithParam<ResponseCase> {};

// Runs one status exchange against the emulator on its own thread. The cases with two faults fix
// the order of the checks: header, length against capacity, CRC, status. The first check to fail
// decides the message, the result and how much of the answer is read.
TEST_P(BridgeResponse, ChecksInOrder) {
  const ResponseCase& c = GetParam();
  SimThread t(std::vector<uint8_t>(1024), SimThread::SOCKET);
  t.faults = c.faults;
  t.start();
  BridgeLink link{t.client_fd(), 0, 1024, 0, 0, nullptr, nullptr};
  uint8_t byte = 0;
  uint32_t got = 99;
  const Captured r = capture_run(
      [&] { return bridge_transact(&link, CMD_STATUS, 0, nullptr, 0, &byte, 1, &got); });
  EXPECT_EQ(r.status, c.result);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(got, c.out_len);
  // The byte means something only after a success that delivered it; CrcIgnoredWithoutPayload
  // succeeds with length 0.
  if (c.result == 0 && got == 1) {
    EXPECT_EQ(byte, SIM_CTRL_PRESENT | SIM_CTRL_READY);
  }
  // Ending the client's sending side lets the emulator thread finish, and after the join no more
  // bytes can arrive, so the count of unread bytes is final. The receiving side has to stay open
  // for that count.
  shutdown(t.client_fd(), SHUT_WR);
  t.join();
  int pending = -1;
  ASSERT_EQ(ioctl(t.client_fd(), FIONREAD, &pending), 0);
  EXPECT_EQ(pending, c.left_unread);
}

const std::string BAD_HEADER = "quivet: invalid response header from bridge\n";
const std::string BAD_CRC = "quivet: CRC mismatch in bridge response\n";

// A sound status answer has one payload byte. A bad header leaves it unread, so 1 remains;
// lengthened by 5, 6 remain. LONG by 1 makes 2 bytes, over the capacity of 1, and they stay unread
// too. A CRC failure comes after the payload was read, so 0 remain. SHORT by 1 leaves no payload,
// and the CRC field is then not checked. An error status still stores the length, unlike a
// rejected frame. Status 0x80000000 has no positive int form, yet the result must stay negative:
// INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    All, BridgeResponse,
    ::testing::Values(
        ResponseCase{"Good", {}, 0, "", 1, 0},
        ResponseCase{"Magic", {{SIM_FAULT_MAGIC, 1, 0}}, -1, BAD_HEADER, 99, 1},
        ResponseCase{"Version", {{SIM_FAULT_VERSION, 1, 0}}, -1, BAD_HEADER, 99, 1},
        ResponseCase{"Command", {{SIM_FAULT_COMMAND, 1, 0}}, -1, BAD_HEADER, 99, 1},
        ResponseCase{"Sequence", {{SIM_FAULT_SEQUENCE, 1, 0}}, -1, BAD_HEADER, 99, 1},
        ResponseCase{"HeaderBeforeLength",
                     {{SIM_FAULT_VERSION, 1, 0}, {SIM_FAULT_LONG, 1, 5}}, -1, BAD_HEADER, 99, 6},
        ResponseCase{"TooLargeLeavesPayloadUnread", {{SIM_FAULT_LONG, 1, 1}}, -1,
                     "quivet: bridge response too large (2 bytes)\n", 99, 2},
        ResponseCase{"LengthBeforeCrc", {{SIM_FAULT_LONG, 1, 3}, {SIM_FAULT_CRC, 1, 0}}, -1,
                     "quivet: bridge response too large (4 bytes)\n", 99, 4},
        ResponseCase{"Crc", {{SIM_FAULT_CRC, 1, 0}}, -1, BAD_CRC, 99, 0},
        ResponseCase{"CrcBeforeStatus", {{SIM_FAULT_STATUS_PAYLOAD, 1, 5}, {SIM_FAULT_CRC, 1, 0}},
                     -1, BAD_CRC, 99, 0},
        ResponseCase{"CrcIgnoredWithoutPayload", {{SIM_FAULT_SHORT, 1, 1}, {SIM_FAULT_CRC, 1, 0}},
                     0, "", 0, 0},
        ResponseCase{"StatusWithoutPayload", {{SIM_FAULT_STATUS, 1, 5}}, -5,
                     "quivet: bridge status 5 for command 0x12\n", 0, 0},
        ResponseCase{"StatusWithPayload", {{SIM_FAULT_STATUS_PAYLOAD, 1, 5}}, -5,
                     "quivet: bridge status 5 for command 0x12\n", 1, 0},
        ResponseCase{"HugeStatusStillNegative", {{SIM_FAULT_STATUS, 1, 0x80000000u}}, INT32_MIN,
                     "quivet: bridge status 2147483648 for command 0x12\n", 0, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The capacity limit is inclusive: 1024 bytes into a buffer of 1024 pass. The read starts at 1000,
// off any round boundary, to show that the address is used as given.
TEST(BridgeExchange, ResponseLengthEqualToCapacityIsAccepted) {
  std::vector<uint8_t> medium = pattern(4096);
  SimThread t(medium, SimThread::SOCKET);
  t.start();
  BridgeLink link{t.client_fd(), 0, 1024, 0, 0, nullptr, nullptr};
  std::vector<uint8_t> buf(1024);
  uint32_t got = 0;
  EXPECT_EQ(bridge_transact(&link, CMD_READ, 1000, nullptr, 0, buf.data(), 1024, &got), 0);
  EXPECT_EQ(got, 1024u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), medium.begin() + 1000));
}

// Each exchange takes a new number whether it succeeds or not, so a late answer to a failed one
// cannot match the next. A reset answer has no payload, so the rejected header of exchange 2
// leaves nothing on the line to upset exchange 3.
TEST(BridgeExchange, SequenceUsedUpByFailedExchanges) {
  SimThread t(std::vector<uint8_t>(1024), SimThread::SOCKET);
  t.fault(SIM_FAULT_MAGIC, 2);
  t.fault(SIM_FAULT_LONG, 3);  // one payload byte on a reset answer...
  t.fault(SIM_FAULT_CRC, 3);   // ...with a wrong crc
  t.fault(SIM_FAULT_STATUS, 4, 7);
  t.start();
  BridgeLink link{t.client_fd(), 0, 1024, 0, 0, nullptr, nullptr};
  uint8_t scratch = 0;
  // One result per exchange: good, bad magic, bad CRC, status 7 negated, good again. The CRC fault
  // needs the added payload byte, since without one the CRC is not checked; scratch has room for
  // it.
  const int want[] = {0, -1, -1, -7, 0};
  const Captured r = capture_run([&] {
    for (int expected : want) {
      EXPECT_EQ(bridge_transact(&link, CMD_RESET, 0, nullptr, 0, &scratch, 1, nullptr), expected);
    }
    return 0;
  });
  EXPECT_EQ(r.err, BAD_HEADER + BAD_CRC + "quivet: bridge status 7 for command 0x13\n");
  EXPECT_EQ(link.sequence, 5u);
  // The counter wraps: after 0xFFFFFFFF the next request carries 0, and 0 is a valid number that
  // the answer must match.
  link.sequence = 0xFFFFFFFFu;
  EXPECT_EQ(bridge_transact(&link, CMD_RESET, 0, nullptr, 0, &scratch, 1, nullptr), 0);
  EXPECT_EQ(link.sequence, 0u);
  shutdown(t.client_fd(), SHUT_WR);
  t.join();
  // The log belongs to the emulator thread, so it is read only after the join.
  ASSERT_EQ(t.log.size(), 6u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(t.log[i].sequence, i + 1);
  EXPECT_EQ(t.log[5].sequence, 0u);
}

TEST(BridgeExchange, HangUpMidFrameFailsWithoutMessage) {
  SimThread t(std::vector<uint8_t>(1024), SimThread::SOCKET);
  t.fault(SIM_FAULT_HALF, 1, 20);
  // Makes the emulator end after the broken-off answer, so the client meets a closed line and not
  // an open, silent one.
  t.sim.end_on_silence = true;
  t.start();
  BridgeLink link{t.client_fd(), 0, 1024, 0, 0, nullptr, nullptr};
  uint8_t byte = 0;
  const Captured r = capture_run(
      [&] { return bridge_transact(&link, CMD_STATUS, 0, nullptr, 0, &byte, 1, nullptr); });
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err, "");
  // The failed exchange has used up its number here as well.
  EXPECT_EQ(link.sequence, 1u);
}

// The emulator's power cut, one write request at a time: the write the power
// goes in stores its first keep bytes when it would have been stored whole
// and carries more than keep, else nothing; any later write stores nothing.
struct TearCase {
  const char* label;
  int64_t cut_after;  // writes served before the power goes; < 0 never
  uint32_t keep;
  uint32_t address;
  // Flips the lowest bit of the request's CRC, so the emulator must refuse the write.
  bool bad_crc;
  SimOutcome outcome;
  uint32_t stored;  // leading bytes of the 16 sent that the cartridge now holds
};

void PrintTo(const TearCase& c, std::ostream* os) { *os << c.label; }

class SimPowerCut : public ::testing::TestWithParam<TearCase> {};

// Needs no thread: the whole request is put on the socket first, then the emulator serves exactly
// one request from it. It works on cart in place, so comparing all 1024 bytes also catches a write
// that lands elsewhere.
TEST_P(SimPowerCut, TheCutWriteStoresItsFirstBytesOnly) {
  const TearCase& c = GetParam();
  std::vector<uint8_t> cart(1024, 0xEE);
  BridgeSim sim = sim_make(cart.data(), static_cast<uint32_t>(cart.size()));
  sim.max_transfer = 64;
  sim.power_cut_after = c.cut_after;
  sim.power_cut_keep = c.keep;
  const std::vector<uint8_t> data = pattern(16, 3, 7);
  CannedLine line;
  FrameHeader h{{'K', 'V', 'D', 'Q'}, 1, CMD_WRITE, 0, 1, 0, c.address, 16,
                crc32(data.data(), data.size()) ^ (c.bad_crc ? 1u : 0u)};
  const FrameBytes head = bridge_frame_encode(h);
  ASSERT_EQ(write(line.client, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(write(line.client, data.data(), data.size()), 16);
  EXPECT_EQ(sim_serve_one(&sim, line.bridge), c.outcome);

  // For torn_after_5, bytes 100 to 104 hold the data and 105 onwards keep 0xEE.
  std::vector<uint8_t> want(1024, 0xEE);
  std::copy(data.begin(), data.begin() + c.stored, want.begin() + c.address);
  EXPECT_EQ(cart, want);

  // The power stays off: the next write stores nothing, torn or whole.
  if (c.cut_after >= 0) {
    // The second write has a correct CRC and an address in range, so only the lost power can stop
    // it. That holds after bad_crc and past_the_end too: a refused write also uses up the cut.
    h.sequence = 2;
    h.address = 512;
    h.crc = crc32(data.data(), data.size());
    const FrameBytes next = bridge_frame_encode(h);
    ASSERT_EQ(write(line.client, next.data(), next.size()), static_cast<ssize_t>(next.size()));
    ASSERT_EQ(write(line.client, data.data(), data.size()), 16);
    EXPECT_EQ(sim_serve_one(&sim, line.bridge), SIM_WITHHELD);
    EXPECT_EQ(cart, want);
  }
}

// At 1008 the 16 bytes end exactly at 1024 and may tear; at 1010 they would end at 1026, so
// nothing is stored even though the first 5 would fit. A keep of 16 or more stores nothing, so the
// write the power goes in is never stored whole. Without a cut, keep has no effect.
INSTANTIATE_TEST_SUITE_P(
    Writes, SimPowerCut,
    ::testing::Values(TearCase{"no_cut", -1, 5, 100, false, SIM_ANSWERED, 16},
                      TearCase{"torn_after_5", 0, 5, 100, false, SIM_WITHHELD, 5},
                      TearCase{"torn_after_1", 0, 1, 0, false, SIM_WITHHELD, 1},
                      TearCase{"torn_after_15", 0, 15, 1008, false, SIM_WITHHELD, 15},
                      TearCase{"lost", 0, 0, 100, false, SIM_WITHHELD, 0},
                      TearCase{"keep_whole_is_lost", 0, 16, 100, false, SIM_WITHHELD, 0},
                      TearCase{"keep_more_is_lost", 0, 40, 100, false, SIM_WITHHELD, 0},
                      TearCase{"bad_crc", 0, 5, 100, true, SIM_WITHHELD, 0},
                      TearCase{"past_the_end", 0, 5, 1010, false, SIM_WITHHELD, 0}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// The emulator's drop fault: a write it hits is answered as done and stores
// nothing; a request that is no write is left alone; a dropped write still
// counts towards the power cut, and the fault combines with the others.
struct DropCase {
  const char* label;
  // Request numbers count the read as well, so the write at 16 is request 3; number 0 hits every
  // request.
  std::vector<SimFault> faults;
  int64_t cut_after;
  // A list shorter than four ends the run after that many requests. It needs at least two entries,
  // because the first write and the read are always sent.
  std::vector<int> results;  // of the requests: write @0, read @0, write @16, write @32
  std::vector<bool> stored;  // whether each of the three writes reached the cartridge
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.label; }

class SimDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(SimDrop, DroppedWritesAreAnsweredAndNotStored) {
  const DropCase& c = GetParam();
  const std::vector<uint8_t> before(64, 0xEE);
  SimThread t(before, SimThread::SOCKET);
  t.faults = c.faults;
  t.sim.power_cut_after = c.cut_after;
  t.sim.end_on_silence = true;
  t.start();
  BridgeLink link{t.client_fd(), 0, 1024, 0, 0, nullptr, nullptr};
  const std::vector<uint8_t> data = pattern(48, 9, 4);
  std::vector<uint8_t> got(16);
  uint8_t scratch = 0;
  // The address doubles as the offset into data, so the three writes lay its 48 bytes down in
  // order, and the last 16 bytes of the cartridge must stay 0xEE.
  const auto write_at = [&](uint32_t at) {
    return bridge_transact(&link, CMD_WRITE, at, data.data() + at, 16, &scratch, 1, nullptr);
  };
  std::vector<int> results;
  // Used here to keep the messages of expected failures out of the test output; the results are
  // collected by reference.
  capture_run([&] {
    results.push_back(write_at(0));
    results.push_back(bridge_transact(&link, CMD_READ, 0, nullptr, 0, got.data(), 16, nullptr));
    for (const uint32_t at : {16u, 32u}) {
      // Stops once every expected result is in, so nothing is sent after the exchange that is
      // meant to fail.
      if (results.size() == c.results.size()) break;
      results.push_back(write_at(at));
    }
    return 0;
  });
  shutdown(t.client_fd(), SHUT_WR);
  t.join();
  EXPECT_EQ(results, c.results);

  std::vector<uint8_t> want = before;
  // Writes that were never sent are marked false like dropped ones, since both leave their 16
  // bytes at 0xEE.
  for (size_t i = 0; i < c.stored.size(); ++i) {
    if (c.stored[i]) std::copy_n(data.begin() + 16 * i, 16, want.begin() + 16 * i);
  }
  EXPECT_EQ(t.medium, want);
  // The read answers with what the cartridge holds, not with what was sent.
  if (c.results.size() > 1 && c.results[1] == 0) {
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
  }
}

// With a cut after 1, the dropped write at 0 is the one write served, so the write at 16 loses
// power and returns -1. In the last case request 3 is both dropped and answered with a wrong
// sequence: the client sees -1 and nothing is stored. Aiming the drop at request 2, the read,
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimDrop,
    ::testing::Values(
        DropCase{"one_write", {{SIM_FAULT_DROP, 1, 0}}, -1, {0, 0, 0, 0}, {false, true, true}},
        DropCase{"a_read_is_left_alone", {{SIM_FAULT_DROP, 2, 0}}, -1, {0, 0, 0, 0},
                 {true, true, true}},
        DropCase{"every_write", {{SIM_FAULT_DROP, 0, 0}}, -1, {0, 0, 0, 0},
                 {false, false, false}},
        DropCase{"counts_towards_the_power_cut", {{SIM_FAULT_DROP, 1, 0}}, 1, {0, 0, -1},
                 {false, false, false}},
        DropCase{"with_a_spoiled_answer", {{SIM_FAULT_DROP, 3, 0}, {SIM_FAULT_SEQUENCE, 3, 0}}, -1,
                 {0, 0, -1}, {true, false, false}}),
    [](const auto& info) { return std::string(info.param.label); });
