// An emulated LX47 KVD bridge: answers request frames on a file descriptor
// over a cartridge held in memory (optionally written through to an image
// file), with a script of faults and a log of every request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

/// Error status codes the emulated bridge answers with (0 is success).
constexpr uint32_t SIM_STATUS_BAD_FRAME = 1;       // request magic or version wrong
constexpr uint32_t SIM_STATUS_BAD_COMMAND = 2;     // unknown command code
constexpr uint32_t SIM_STATUS_BAD_CRC = 3;         // write payload does not match its crc
constexpr uint32_t SIM_STATUS_OUT_OF_RANGE = 4;    // address or length outside the cartridge
constexpr uint32_t SIM_STATUS_TOO_LONG = 5;        // length above the maximum transfer
constexpr uint32_t SIM_STATUS_CARTRIDGE_FAULT = 6; // the cartridge did not carry it out

/// Bits of the cartridge controller status byte.
constexpr uint8_t SIM_CTRL_PRESENT = 0x01;  // a cartridge sits in the slot
constexpr uint8_t SIM_CTRL_READY = 0x02;    // the cartridge bus is powered and idle
constexpr uint8_t SIM_CTRL_ERROR = 0x04;    // a request failed since the last reset
/// Bits of the identify record's capabilities word.
constexpr uint32_t SIM_CAP_READ = 0x1;
constexpr uint32_t SIM_CAP_WRITE = 0x2;
constexpr uint32_t SIM_CAP_STATUS = 0x4;
constexpr uint32_t SIM_CAP_RESET = 0x8;

/// What the emulator reports about itself unless told otherwise.
constexpr uint32_t SIM_DEFAULT_FIRMWARE = 0x00010000;  // 1.0.0
constexpr uint32_t SIM_DEFAULT_CAPABILITIES = SIM_CAP_READ | SIM_CAP_WRITE | SIM_CAP_STATUS |
                                              SIM_CAP_RESET;

/// The ways an answer can be spoiled.
enum SimFaultKind : int {
  SIM_FAULT_MAGIC,           // response magic wrong
  SIM_FAULT_VERSION,         // response version 2
  SIM_FAULT_COMMAND,         // response command differs from the request's
  SIM_FAULT_SEQUENCE,        // response sequence one above the request's
  SIM_FAULT_CRC,             // response crc does not match the payload
  SIM_FAULT_STATUS,          // error status `value`, no payload; nothing carried out
  SIM_FAULT_STATUS_PAYLOAD,  // error status `value` with the usual payload (1 byte if none)
  SIM_FAULT_LONG,            // `value` payload bytes more than due (also on write/reset)
  SIM_FAULT_SHORT,           // `value` payload bytes fewer than due
  SIM_FAULT_SILENT,          // no answer at all (the request is still carried out)
  SIM_FAULT_HALF,            // only the first `value` bytes of the answer, then silence
  SIM_FAULT_DROP,            // a write answered as done, its bytes not stored (other requests
                             // are left alone)
};

/// One entry of the fault script.
struct SimFault {
  SimFaultKind kind;
  uint32_t request;  // number of the request it spoils, counted from 1; 0: every one
  uint32_t value;    // status code, byte count; 0 takes the kind's default
};

/// One request as received.
struct SimRequest {
  uint8_t command;
  uint32_t sequence;
  uint32_t address;
  uint32_t length;
  uint32_t crc;
  uint32_t payload_size;  // payload bytes that followed the header
};

/// Exchange counts, for benchmarks.
struct SimStats {
  uint64_t requests;
  uint64_t answered;
  uint64_t bytes_in;   // request bytes, headers included
  uint64_t bytes_out;  // response bytes, headers included
  uint64_t by_command[5];  // identify, read, write, status, reset
  uint64_t writes_applied;
};

/// The emulated bridge. Zero-initialise, then set the cartridge and options.
struct BridgeSim {
  uint8_t* cartridge;  // the medium, owned by the caller
  uint32_t size;
  int image_fd;        // >= 0: every applied write also goes to this file

  uint32_t protocol;       // identify record
  uint32_t max_transfer;
  uint32_t firmware;
  uint32_t capabilities;
  uint8_t controller;      // controller status byte

  const SimFault* faults;  // the fault script, owned by the caller
  size_t fault_count;
  int64_t power_cut_after; // < 0 never; else writes after this many are dropped unanswered
  uint32_t power_cut_keep; // the first write past the cut still stores this many of its
                           // first bytes before the power goes (a torn write); 0: none
  bool end_on_silence;     // sim_serve returns when an answer is withheld

  uint32_t delay_us;       // added to every exchange
  uint32_t byte_rate;      // bytes per second on the line; 0 unlimited

  std::vector<SimRequest>* log;  // every request is appended when set
  FILE* log_file;                // every request is printed when set

  uint32_t requests;  // requests received so far
  uint32_t writes;    // write requests received so far
  SimStats stats;
};

/// A bridge over the given medium with the default identify values.
BridgeSim sim_make(uint8_t* cartridge, uint32_t size);

/// Why sim_serve returned.
enum SimEnd : int { SIM_END_HANGUP, SIM_END_STOP, SIM_END_SILENT };

/// What one request came to.
enum SimOutcome : int { SIM_ANSWERED, SIM_WITHHELD, SIM_DROPPED, SIM_CLOSED };

/// Reads one request from fd and answers it as the fault script says.
SimOutcome sim_serve_one(BridgeSim* sim, int fd);
/// Serves fd until the peer hangs up, *stop (when given) becomes non-zero,
/// or, with end_on_silence, an answer is withheld.
SimEnd sim_serve(BridgeSim* sim, int fd, const std::atomic<int>* stop);

/// Parses "KIND[=VALUE][@N]" into *out: 0, or -1 when it is not one.
int sim_fault_parse(const char* text, SimFault* out);
/// The word of a fault kind, as sim_fault_parse takes it.
const char* sim_fault_name(SimFaultKind kind);

/// Opens a pseudo-terminal: its master in *master, the slave path in path.
/// With slave given, also opens the slave side in raw mode and hands it over;
/// holding it keeps the line up between clients. 0, or -1 with errno set.
int sim_pty_open(int* master, char* path, size_t path_size, int* slave);
