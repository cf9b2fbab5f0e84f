// A device and a simulated power system joined in one process on a virtual
// clock. What the device writes reaches the simulator at once; the answers
// wait until the test hands them over, so it can drop or damage them first.
// Keeps only the last record, so a long run does not grow.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "host/qmt_controller.h"
#include "sim/simulator.h"

class SimLine : public QMTController {
 public:
  explicit SimLine(sim::Scenario scenario) : sim(std::move(scenario)) {}

  void write(QMTSPDevice& device, const unsigned char* bytes, unsigned len) override;
  void publish(QMTVDevice& device, int data_id, const unsigned char* data, unsigned len,
               bool flag) override;
  void save_history(QMTVDevice& device, const unsigned char* data, unsigned len) override;
  void link_changed(QMTSPDevice& device, bool up) override;
  const SteadyClock& clock() const override { return clock_; }

  // A write of the simulator, due once its delay after the command (or after
  // the write before it) has passed.
  struct Pending {
    SteadyClock::time_point due;
    std::string bytes;
  };

  bool has_answer() const { return !pending.empty(); }
  bool answer_due() const { return has_answer() && pending.front().due <= clock_.now(); }
  // The next write; the clock moves on to when it is due.
  std::string take_answer();

  sim::Simulator sim;
  VirtualClock clock_;
  std::deque<Pending> pending;
  uint64_t published = 0;
  std::string last_published;
  uint64_t saved = 0;
  bool saved_as_published = true;  // every saved record equals the one published before it
  uint64_t link_downs = 0;
  uint64_t link_ups = 0;
};
