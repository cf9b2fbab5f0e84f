// A pseudo-terminal whose master side serves simulators at the pace of a
// 9600 bit/s line, like sim::PtyServer, and notes on the steady clock when
// each answer's last character went out and when the next command came in:
// the turnaround as the line sees it, pty hops and scheduling included.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"

namespace bench {

class TimedLine {
 public:
  // Throws std::runtime_error when the pseudo-terminal cannot be opened.
  explicit TimedLine(std::vector<sim::Simulator> simulators, unsigned baud = 9600);
  ~TimedLine();
  TimedLine(const TimedLine&) = delete;
  TimedLine& operator=(const TimedLine&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  void start();
  void stop();
  // Last answer character written → first character of the next command
  // read, for commands within a cycle (not 40H/41H, which starts one).
  // Read after stop().
  const std::vector<double>& turnaround_us() const { return turnaround_us_; }

 private:
  struct Pending;
  void run();

  std::vector<sim::Simulator> simulators_;
  std::chrono::nanoseconds per_char_;
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::vector<double> turnaround_us_;
};

}  // namespace bench
