// One scan of a line: "get protocol version" (4FH) and "get device address"
// (50H) to each address in each version, one at a time, and what came back.
// These two read-only commands are the only ones it ever sends.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/frame_codec.h"

class LinePort;

constexpr uint8_t CID2_GET_VERSION = 0x4F;
constexpr uint8_t CID2_GET_ADDRESS = 0x50;

struct ScanPlan {
  std::vector<uint8_t> addresses;
  std::vector<uint8_t> versions;
  uint8_t cid1 = 0x40;
  int timeout_ms = 300;  // to the first byte of an answer, and between its bytes
};

// What one command got back.
struct ProbeResult {
  uint8_t address = 0;   // asked
  uint8_t sent_ver = 0;  // asked in
  uint8_t cid2 = 0;      // 4FH or 50H
  bool frame = false;    // a whole frame came back, good or not
  frame::Verdict verdict = frame::Verdict::ok;
  uint8_t ver = 0, adr = 0, cid1 = 0, rtn = 0;  // the answer's header, when verdict is ok
  std::size_t stray_bytes = 0;                  // bytes that made no frame

  bool heard() const { return frame || stray_bytes > 0; }
  bool readable() const { return frame && verdict == frame::Verdict::ok; }
};

// One address as the answers describe it.
struct FoundSystem {
  uint8_t address = 0;            // asked
  bool readable = false;          // at least one answer passed every check
  uint8_t ver = 0;                // from 4FH with RTN 00H, else from any answer
  uint8_t answer_adr = 0;         // the ADR it answered with
  bool adr_matches = true;        // every answer carried the ADR asked
  std::vector<uint8_t> accepted;  // the versions whose 50H got RTN 00H
};

struct ScanResult {
  std::vector<ProbeResult> heard;  // every command that got something back, in order
  std::vector<FoundSystem> systems;
  std::size_t addresses_done = 0;
  bool interrupted = false;
};

// Sends one command and waits for one answer; bytes left on the line from
// before are dropped first. Throws SerialError when the line fails.
ProbeResult probe(LinePort& port, uint8_t ver, uint8_t address, uint8_t cid1, uint8_t cid2,
                  int timeout_ms);

// The systems the probes of one scan describe, one per address that answered.
std::vector<FoundSystem> found_systems(const std::vector<ProbeResult>& heard);

// Called after each address with the results so far.
using ScanProgress = std::function<void(const ScanResult&)>;

// Every address, every version, both commands. Stops between two commands
// once `stop` is set.
ScanResult run_scan(LinePort& port, const ScanPlan& plan, const ScanProgress& progress = {},
                    const volatile std::sig_atomic_t* stop = nullptr);

// The longest a scan can take at this line speed: every command and its
// answer on the line, and every time-out waited for in full.
double scan_seconds_at_most(const ScanPlan& plan, unsigned baud, unsigned bits_per_char);
