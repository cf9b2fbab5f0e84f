// Simulators on a paced line (sim::PtyServer) with a watch that notes on the
// steady clock when each answer's last character went out and when the next
// command came in: the turnaround as the line sees it, pty hops and
// scheduling included.
#pragma once

#include <string>
#include <vector>

#include "sim/pty_server.h"
#include "sim/simulator.h"

namespace bench {

class TimedLine : private sim::LineObserver {
 public:
  // Throws std::runtime_error when the pseudo-terminal cannot be opened.
  explicit TimedLine(std::vector<sim::Simulator> simulators, unsigned baud = 9600);

  const std::string& slave_path() const { return server_.slave_path(); }
  void start() { server_.start(); }
  void stop() { server_.stop(); }
  // Last answer character written → first character of the next command
  // read, for commands within a cycle (not 40H/41H, which starts one).
  // Read after stop().
  const std::vector<double>& turnaround_us() const { return turnaround_us_; }

 private:
  void answer_written(sim::LineClock::time_point at) override;
  void command_read(const unsigned char* bytes, std::size_t n,
                    sim::LineClock::time_point at) override;

  std::vector<double> turnaround_us_;
  sim::LineClock::time_point answer_end_{};
  bool after_answer_ = false;  // the next command read is timed
  std::string command_;        // the characters of that command so far
  sim::LineClock::time_point command_in_{};
  sim::PtyServer server_;  // last: its thread stops before the watch goes
};

}  // namespace bench
