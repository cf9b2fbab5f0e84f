// Waking for a new second of the coarse clock a driver's start guard reads,
// on a made-up clock that ticks at 250 Hz or 100 Hz.
#include "host/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The coarse clock's values are the times of its ticks, `tick` apart; the
// kernel publishes each tick's value `lag` after it (some milliseconds here).
class TickedClock : public WallClock {
 public:
  TickedClock(nanoseconds tick, nanoseconds phase, nanoseconds lag)
      : tick_(tick), phase_(phase), lag_(lag) {}
  nanoseconds precise() const override { return now; }
  nanoseconds coarse() const override { return phase_ + (now - phase_ - lag_) / tick_ * tick_; }
  nanoseconds coarse_resolution() const override { return tick_; }
  // When the coarse clock first reads `second` or later.
  nanoseconds turns_at(nanoseconds second) const {
    return phase_ + (second - phase_ + tick_ - nanoseconds(1)) / tick_ * tick_ + lag_;
  }
  nanoseconds now{};

 private:
  nanoseconds tick_, phase_, lag_;
};

// From each starting point the idle loop sleeps as told (plus a wake-up
// latency) and looks at the coarse clock after each sleep, as the runtime
// offers the line: the first look after the clock turns is at most
// `within` late (not the 50 ms of a fixed sleep), and there are few looks.
TEST(CoarseSecondWake, LooksSoonAfterTheCoarseClockTurns) {
  const struct {
    const char* name;
    nanoseconds tick, lag, within;
  } cases[] = {
      {"250 Hz", milliseconds(4), nanoseconds(0), microseconds(700)},
      {"250 Hz, ticks published 2.8 ms late", milliseconds(4), microseconds(2800),
       microseconds(1200)},
      {"100 Hz", milliseconds(10), nanoseconds(0), microseconds(1500)},
      {"100 Hz, ticks published 9 ms late", milliseconds(10), milliseconds(9), microseconds(1200)},
  };
  const nanoseconds latency = microseconds(80);
  for (const auto& c : cases) {
    for (const nanoseconds phase : {microseconds(0), microseconds(1700), microseconds(3999)}) {
      for (const nanoseconds start : {milliseconds(1000), milliseconds(1500), milliseconds(1998)}) {
        TickedClock clock(c.tick, phase, c.lag);
        clock.now = std::chrono::seconds(1700000000) + start;
        const nanoseconds next_second =
            (clock.coarse() / std::chrono::seconds(1) + 1) * std::chrono::seconds(1);
        int looks = 0;
        while (clock.coarse() < next_second && looks < 100) {
          clock.now += until_next_coarse_second(clock) + latency;
          ++looks;
        }
        const nanoseconds late = clock.now - clock.turns_at(next_second);
        EXPECT_GE(late.count(), 0) << c.name;
        EXPECT_LE(late.count(), c.within.count()) << c.name << " phase " << phase.count();
        EXPECT_LE(looks, 12) << c.name << " phase " << phase.count();
      }
    }
  }
}

}  // namespace
