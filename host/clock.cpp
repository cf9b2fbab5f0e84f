/*
 * Reads the system's clocks and works out how long to wait until the coarse wall clock shows a new
 * second. The waiting time depends only on the WallClock interface, so it can be computed for a
 * clock other than the system's.
 */
#include "host/clock.h"

#include <time.h>

#include <algorithm>

SteadyClock::~SteadyClock() = default;

const SystemSteadyClock& SystemSteadyClock::instance() {
  static const SystemSteadyClock clock;
  return clock;
}

WallClock::~WallClock() = default;

namespace {

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds SystemWallClock::precise() const { return read_clock(CLOCK_REALTIME); }

std::chrono::nanoseconds SystemWallClock::coarse() const {
  return read_clock(CLOCK_REALTIME_COARSE);
}

std::chrono::nanoseconds SystemWallClock::coarse_resolution() const {
  timespec ts{};
  if (clock_getres(CLOCK_REALTIME_COARSE, &ts) != 0) return std::chrono::milliseconds(10);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

const SystemWallClock& SystemWallClock::instance() {
  static const SystemWallClock clock;
  return clock;
}

std::chrono::nanoseconds until_next_coarse_second(const WallClock& clock) {
  using std::chrono::nanoseconds;
  // The floor of 1000 ns keeps the division below from dividing by zero.
  const nanoseconds tick = std::max(clock.coarse_resolution(), nanoseconds(1000));
  const nanoseconds margin = tick / 8;
  const nanoseconds short_step = std::min(tick, nanoseconds(1000000));
  const nanoseconds precise = clock.precise();
  // The coarse clock is read second and may have ticked past `precise` in between.
  const nanoseconds coarse = std::min(clock.coarse(), precise);
  const nanoseconds second = std::chrono::seconds(1);
  const nanoseconds next = (coarse / second + 1) * second;
  // The coarse clock holds the time of its last tick; ticks come `tick` apart.
  const nanoseconds turn = coarse + (next - coarse + tick - nanoseconds(1)) / tick * tick;
  if (turn + margin > precise) return turn + margin - precise;
  return short_step;
}
