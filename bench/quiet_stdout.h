// The driver's diagnostic lines go to standard output. The benchmark
// programs send them to /dev/null and print their results on a copy of the
// original standard output.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace bench {

// The original standard output, or nullptr when it cannot be kept.
inline std::FILE* quiet_stdout() {
  std::fflush(stdout);
  const int kept = ::dup(STDOUT_FILENO);
  if (kept < 0) return nullptr;
  std::FILE* results = ::fdopen(kept, "w");
  if (results == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) return nullptr;
  return results;
}

}  // namespace bench
