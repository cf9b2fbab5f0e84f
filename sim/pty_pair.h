// A pseudo-terminal pair for serving a line: the master non-blocking, the
// slave raw at 9600 bit/s and held open, so the master never sees a hang-up
// while clients come and go.
#pragma once

#include <string>

namespace sim {

struct PtyPair {
  int master = -1;
  int slave = -1;
  std::string slave_path;
};

// Throws std::runtime_error naming the step that failed; nothing stays open then.
PtyPair open_pty_pair();
void close_pty_pair(PtyPair& pty);

}  // namespace sim
