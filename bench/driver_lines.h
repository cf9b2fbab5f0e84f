// Where the benchmarks' devices write their diagnostic lines: a stream on
// /dev/null, so the lines are formatted and flushed as on a unit where
// nobody reads them, and standard output stays the benchmark's own.
#pragma once

#include <fstream>
#include <ostream>

namespace bench {

inline std::ostream& driver_lines() {
  static std::ofstream lines("/dev/null");
  return lines;
}

}  // namespace bench
