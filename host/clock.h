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
  void advance(std::chrono::milliseconds d) { now_ += d; }

 private:
  time_point now_{};
};
