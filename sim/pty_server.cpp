/*
 * Hands the bytes heard on the line to each simulator in turn and returns their writes as one
 * list, in simulator order, under the mutex that inspect() also takes.
 */
#include "sim/pty_server.h"

namespace sim {

PtyServer::PtyServer(Simulator simulator, Options options)
    : PtyServer(std::vector<Simulator>{std::move(simulator)}, options) {}

PtyServer::PtyServer(std::vector<Simulator> simulators, Options options, LineObserver* observer)
    : simulators_(std::move(simulators)), line_(*this, options, observer) {}

PtyServer::~PtyServer() { line_.stop(); }

void PtyServer::inspect(const std::function<void(const std::vector<Simulator>&)>& look) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The mutex is held here and is not recursive, so look must not call inspect() again.
  look(simulators_);
}

std::vector<Write> PtyServer::heard(const unsigned char* bytes, std::size_t n) {
  std::vector<Write> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Simulator& sim : simulators_)
    for (Write& w : sim.feed(bytes, n)) out.push_back(std::move(w));
  return out;
}

}  // namespace sim
