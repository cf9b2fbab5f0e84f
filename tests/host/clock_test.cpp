// Waking for a new second of the coarse clock a driver's start guard reads,
// on a made-up clock that ticks at 250 Hz or 100 Hz.
#include "host/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The coarse clock takes the precise time at each tick; the tick that turns
// a second is handled `late`. Between ticks it stands still.
class TickedClock : public WallClock {
 public:
  TickedClock(nanoseconds tick, nanoseconds phase, nanoseconds late)
      : tick_(tick), phase_(phase), late_(late) {}
  nanoseconds precise() const override { return now; }
  nanoseconds coarse() const override {
    long long k = (now - phase_) / tick_ + 1;
    while (update(k) > now) --k;
    return update(k);
  }
  nanoseconds coarse_resolution() const override { return tick_; }
  // When the coarse clock first reads the second that begins at `second`.
  nanoseconds turns_at(nanoseconds second) const { return first_tick_from(second) + late_; }
  nanoseconds now{};

 private:
  nanoseconds first_tick_from(nanoseconds t) const {
    return phase_ + (t - phase_ + tick_ - nanoseconds(1)) / tick_ * tick_;
  }
  nanoseconds update(long long k) const {
    const nanoseconds g = phase_ + tick_ * k;
    const nanoseconds second = g / std::chrono::seconds(1) * std::chrono::seconds(1);
    return g == first_tick_from(second) ? g + late_ : g;
  }
  nanoseconds tick_, phase_, late_;
};

// From each starting point the idle loop sleeps as told (plus a wake-up
// latency) and looks at the coarse clock after each sleep, as the runtime
// offers the line: the first look after the clock turns is at most
// `within` late, and there are few looks in between.
TEST(CoarseSecondWake, LooksSoonAfterTheCoarseClockTurns) {
  const struct {
    const char* name;
    nanoseconds tick, late, within;
  } cases[] = {
      {"250 Hz", milliseconds(4), nanoseconds(0), microseconds(700)},
      {"250 Hz, turning tick 0.3 ms late", milliseconds(4), microseconds(300), microseconds(700)},
      {"250 Hz, turning tick 1.5 ms late", milliseconds(4), microseconds(1500), microseconds(1200)},
      {"100 Hz", milliseconds(10), nanoseconds(0), microseconds(1500)},
      {"100 Hz, turning tick 2 ms late", milliseconds(10), milliseconds(2), microseconds(1200)},
  };
  const nanoseconds latency = microseconds(80);
  for (const auto& c : cases) {
    for (const nanoseconds phase : {microseconds(0), microseconds(1700), microseconds(3999)}) {
      for (const nanoseconds start : {milliseconds(1000), milliseconds(1500), milliseconds(1998)}) {
        TickedClock clock(c.tick, phase, c.late);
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
        EXPECT_LE(looks, 3) << c.name << " phase " << phase.count();
      }
    }
  }
}

}  // namespace
