// Collects what the alarm checks report, for the pure tests.
#pragma once

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "alarms/alarm_inputs.h"

// One reporter call, with the strings copied because the callback receives them only by reference.
struct Reported {
  int level;
  std::string id1;
  std::string id2;
  std::string value_text;
  std::string alarm_text;
  bool condition;
  unsigned short number;

  bool operator==(const Reported& o) const {
    return std::tie(level, id1, id2, value_text, alarm_text, condition, number) ==
           std::tie(o.level, o.id1, o.id2, o.value_text, o.alarm_text, o.condition, o.number);
  }
};

// GoogleTest uses this to print readable values when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const Reported& r) {
  return os << "{" << r.level << ", " << r.id1 << ", " << r.id2 << ", \"" << r.value_text << "\", "
            << r.alarm_text << ", " << r.condition << ", " << r.number << "}";
}

struct ReportLog {
  std::vector<Reported> all;

  // The callback captures this log by address, so the log must outlive it and stay in place.
  // Reports are appended in call order, which the order tests rely on.
  AlarmReporter reporter() {
    return [this](int level, const std::string& id1, const std::string& id2,
                  const std::string& value_text, const std::string& alarm_text, bool condition,
                  unsigned short number) {
      all.push_back({level, id1, id2, value_text, alarm_text, condition, number});
    };
  }

  // The condition reported under `id`, or -1 when it was not reported.
  int condition_of(const std::string& id) const {
    // The first match wins, so a log reused for several runs must be cleared in between.
    for (const Reported& r : all)
      if (r.id1 == id) return r.condition ? 1 : 0;
    return -1;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const Reported& r : all) out.push_back(r.id1);
    return out;
  }
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One representable step up, the smallest value beyond a limit: for 280 about 280.00003.
inline float just_above(float v) { return std::nextafter(v, std::numeric_limits<float>::max()); }
inline float just_below(float v) { return std::nextafter(v, -std::numeric_limits<float>::max()); }

// Only voltages are set, the first three for input 0 and the rest for input 1. Frequencies and
// channel count keep their defaults.
inline AlarmInputs inputs_with_voltages(float ua1, float ub1, float uc1, float ua2, float ub2,
                                        float uc2) {
  AlarmInputs in;
  in.ac[0].a = ua1;
  in.ac[0].b = ub1;
  in.ac[0].c = uc1;
  in.ac[1].a = ua2;
  in.ac[1].b = ub2;
  in.ac[1].c = uc2;
  return in;
}
