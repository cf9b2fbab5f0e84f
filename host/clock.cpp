#include "host/clock.h"

SteadyClock::~SteadyClock() = default;

const SystemSteadyClock& SystemSteadyClock::instance() {
  static const SystemSteadyClock clock;
  return clock;
}
