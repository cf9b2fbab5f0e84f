// One simulated serial line on a pseudo-terminal: the driver opens
// slave_path() like a serial port; a thread on the master side hands what the
// driver writes to a responder and writes the responder's answers back, at
// the pace of a real line if asked. What answers (the simulator, a capture
// replay) and what watches (a benchmark's timing) plug into it; the
// pseudo-terminal, the thread, its wake-up and the pacing rule live here.
// The pace is LinePace's (sim/pacing.h): commands take line time too.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "sim/pacing.h"
#include "sim/simulator.h"

namespace sim {

struct PtyOptions {
  bool pacing = true;  // characters one character time apart, commands included
  unsigned baud = 9600;
  unsigned bits_per_char = 10;
};

using LineClock = LinePace::Clock;

// What answers on the line. Called on the line's thread.
class LineResponder {
 public:
  virtual ~LineResponder();
  // Characters the driver wrote, in the order they came; returns the writes
  // that answer them (each after its delay, once the line is free).
  virtual std::vector<Write> heard(const unsigned char* bytes, std::size_t n) = 0;
};

// What watches the line. Called on the line's thread.
class LineObserver {
 public:
  virtual ~LineObserver();
  // Characters of the driver's read from the master side at `at`.
  virtual void command_read(const unsigned char* bytes, std::size_t n, LineClock::time_point at);
  // The last character of an answer write went out at `at`.
  virtual void answer_written(LineClock::time_point at);
};

class LineServer {
 public:
  // Opens the pseudo-terminal (raw); throws std::runtime_error naming the step.
  // The responder (and observer) must outlive the server.
  LineServer(LineResponder& responder, PtyOptions options = PtyOptions(),
             LineObserver* observer = nullptr);
  ~LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  const PtyOptions& options() const { return options_; }
  void start();
  void stop();  // answers still queued are discarded

 private:
  struct Pending;
  void run();
  LineClock::duration serve_output(std::deque<Pending>& queue);
  void read_input(std::deque<Pending>& queue);
  std::chrono::nanoseconds pace_per_char() const;

  LineResponder& responder_;
  PtyOptions options_;
  LineObserver* observer_;
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master never sees a hang-up between clients
  int wake_[2] = {-1, -1};
  std::thread thread_;
  LinePace pace_;  // the line thread's own
};

}  // namespace sim
