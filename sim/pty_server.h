// Serves simulated power systems on a pseudo-terminal: the driver opens
// slave_path() like a serial port; a thread answers on the master side,
// optionally at the pace of a real line. Several simulators on one server
// share the line like devices on one bus, each answering its own address.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"

namespace sim {

struct PtyOptions {
  bool pacing = true;  // write answers one character time apart
  unsigned baud = 9600;
  unsigned bits_per_char = 10;
};

class PtyServer {
 public:
  using Options = PtyOptions;

  // Opens the pseudo-terminal (raw mode); throws std::runtime_error.
  explicit PtyServer(std::vector<Simulator> simulators, Options options = Options());
  explicit PtyServer(Simulator simulator, Options options = Options());
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  void start();
  void stop();  // answers still queued are discarded

  // Looks at the simulators while the server thread is held off.
  void inspect(const std::function<void(const std::vector<Simulator>&)>& look) const;

 private:
  struct Pending;
  void run();
  std::chrono::steady_clock::duration serve_output(std::deque<Pending>& queue);
  void read_input(std::deque<Pending>& queue);

  std::vector<Simulator> simulators_;
  Options options_;
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;  // held open so the master never sees a hang-up between clients
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point line_free_;
};

}  // namespace sim
