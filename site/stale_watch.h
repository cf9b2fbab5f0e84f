// Stale data made visible: when a device completes no cycle for longer than
// the driver's freshness window, its Get_Value refuses; the watch asks the
// device itself and reports the refusal once per window, and once more when
// a cycle completes again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/qmt_spdevice.h"

struct StaleNotice {
  bool stale = true;     // false: a cycle completed again after stale data
  bool ever = true;      // false: no cycle has completed since the start
  uint64_t seconds = 0;  // since the last completed cycle (or the start)
  std::string refusal;   // what Get_Value threw, with stale
};

// The notice as a line, without the device's name: "no cycle completed for
// 61 s; Get_Value refuses: ..." or "a cycle completed again after 75 s".
std::string stale_text(const StaleNotice& n);

class StaleWatch {
 public:
  // The driver refuses data older than 60 whole seconds.
  static constexpr std::chrono::seconds WINDOW{60};

  explicit StaleWatch(const SteadyClock& clock = SystemSteadyClock::instance());

  // In the order the devices are added to the runtime; the watch starts now.
  void add_device();
  // A completed cycle or an accepted saved record. True, with the notice,
  // when the data had been reported stale.
  bool completed(std::size_t device, StaleNotice& notice);
  // True, with the notice, when the device is past the window, its
  // Get_Value refuses, and this window has not been reported yet.
  bool check(std::size_t device, const QMTSPDevice& object, StaleNotice& notice);

 private:
  using time_point = SteadyClock::time_point;
  struct Device {
    time_point last;        // last completed cycle, or the start
    bool ever = false;      // a cycle has completed
    bool reported = false;  // stale data was reported
    time_point reported_at{};
    bool asked = false;  // Get_Value asked without a refusal, at asked_at
    time_point asked_at{};
  };
  const SteadyClock& clock_;
  std::vector<Device> devices_;
};
