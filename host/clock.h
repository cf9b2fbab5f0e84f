// The host's steady clock behind an interface, so time-outs can run on a
// virtual clock in tests.
#pragma once

#include <chrono>

#include "host/sitehost_api.h"

class SITEHOST_API SteadyClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~SteadyClock();
  virtual time_point now() const = 0;
};

class SITEHOST_API SystemSteadyClock : public SteadyClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  static const SystemSteadyClock& instance();
};

// A clock that moves only when told to.
class SITEHOST_API VirtualClock : public SteadyClock {
 public:
  time_point now() const override { return now_; }
  void advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  time_point now_{};
};

// The wall clock beside the kernel's coarse one, which time() reads and
// which moves only at the scheduler's ticks (every 4 ms at 250 Hz, 10 ms at
// 100 Hz): a driver that counts whole seconds of time() sees a new second
// only at the first tick after it begins.
class SITEHOST_API WallClock {
 public:
  virtual ~WallClock();
  // Both since the epoch.
  virtual std::chrono::nanoseconds precise() const = 0;
  virtual std::chrono::nanoseconds coarse() const = 0;
  virtual std::chrono::nanoseconds coarse_resolution() const = 0;
};

// CLOCK_REALTIME and CLOCK_REALTIME_COARSE.
class SITEHOST_API SystemWallClock : public WallClock {
 public:
  std::chrono::nanoseconds precise() const override;
  std::chrono::nanoseconds coarse() const override;
  std::chrono::nanoseconds coarse_resolution() const override;
  static const SystemWallClock& instance();
};

// How long an idle line waits before it is offered again: until the coarse
// clock shows its next whole second (the only moment a driver's start guard
// that counts seconds can open), plus a margin of an eighth of the coarse
// clock's tick. The tick that turns the second is foreseen from the coarse
// clock's last tick; when that moment has passed and the clock has not
// turned (a late tick), it looks again after a short step.
SITEHOST_API std::chrono::nanoseconds until_next_coarse_second(const WallClock& clock);
