// The simulated power system on the line: bytes from the driver go in,
// answer bytes come out. No clock and no I/O: whoever carries the bytes
// (LineServer, a test) honours each write's delay.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "sim/faults.h"
#include "sim/replies.h"
#include "sim/scenario.h"

namespace sim {

// Wait `delay_ms` after the previous write of the same answer (or, for the
// first, after the command arrived), then write `bytes`.
struct Write {
  std::string bytes;
  unsigned delay_ms = 0;
};

// A control command as received, with the RTN it was answered with.
struct Control {
  uint8_t cid1 = 0;
  uint8_t cid2 = 0;
  Bytes info;
  uint8_t rtn = 0;
};

struct Stats {
  uint64_t commands = 0;       // frames for this address that passed every check
  uint64_t answers = 0;        // answer frames written, faulty ones included
  uint64_t other_address = 0;  // frames for another address: ignored
  uint64_t bad_checksum = 0;   // frames with a bad CHKSUM or LCHKSUM: answered 02H / 03H
  uint64_t unreadable = 0;     // frames too broken to answer
  std::array<uint64_t, FAULT_KINDS> faults{};  // faults applied, by kind

  uint64_t fault(FaultKind k) const { return faults[static_cast<std::size_t>(k)]; }
};

class Simulator {
 public:
  explicit Simulator(Scenario scenario);

  std::vector<Write> feed(const uint8_t* data, std::size_t n);
  std::vector<Write> feed(const std::string& bytes);

  // Cycles begun so far: a cycle begins with each 40H/41H, and with a
  // 41H/41H that no 40H/41H preceded since the last 41H/41H.
  unsigned cycle() const { return cycle_; }
  const Model& model() const { return model_; }
  const Stats& stats() const { return stats_; }
  const std::vector<Control>& controls() const { return controls_; }
  const std::string& name() const { return scenario_.name; }

 private:
  void on_body(const char* body, std::size_t n, std::vector<Write>& out);
  void on_command(const Request& req, std::vector<Write>& out);
  void on_bad_checksum(const char* body, std::size_t n, uint8_t code, std::vector<Write>& out);
  bool begins_cycle(const Request& req);
  void enter_cycle();
  void change_model(const Model& next);
  std::vector<const FaultRule*> faults_for(const Request& req);
  void answer(const Request& req, const Reply& reply, std::vector<Write>& out);

  Scenario scenario_;
  Model model_;
  std::size_t next_step_ = 0;
  unsigned cycle_ = 0;
  bool ac_since_rectifiers_ = false;
  DataFlags flags_{};
  std::vector<unsigned> rule_hits_;
  frame::Assembler assembler_;
  uint8_t decoded_[frame::MAX_DECODED] = {};
  Stats stats_;
  std::vector<Control> controls_;
};

}  // namespace sim
