// Serves simulated power systems on a pseudo-terminal (a LineServer): the
// driver opens slave_path() like a serial port. Several simulators on one
// server share the line like devices on one bus, each answering its own
// address.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/line_server.h"
#include "sim/simulator.h"

namespace sim {

class PtyServer : private LineResponder {
 public:
  using Options = PtyOptions;

  // Opens the pseudo-terminal (raw mode); throws std::runtime_error.
  // An observer, if given, watches the line and must outlive the server.
  explicit PtyServer(std::vector<Simulator> simulators, Options options = Options(),
                     LineObserver* observer = nullptr);
  explicit PtyServer(Simulator simulator, Options options = Options());
  ~PtyServer() override;
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  const std::string& slave_path() const { return line_.slave_path(); }
  void start() { line_.start(); }
  void stop() { line_.stop(); }  // answers still queued are discarded

  // Looks at the simulators while the server thread is held off.
  void inspect(const std::function<void(const std::vector<Simulator>&)>& look) const;

 private:
  std::vector<Write> heard(const unsigned char* bytes, std::size_t n) override;

  std::vector<Simulator> simulators_;
  mutable std::mutex mutex_;
  LineServer line_;  // last: its thread stops before the simulators go
};

}  // namespace sim
