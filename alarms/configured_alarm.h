// The report of an alarm whose level (and threshold, where it has one) the
// host configures under the alarm's identifier.
#pragma once

#include <map>
#include <string>

#include "alarms/alarm_inputs.h"

using AlarmLevels = std::map<std::string, int>;
using AlarmThresholds = std::map<std::string, float>;

// Looks the level up (a missing identifier is entered with level 0); at level
// 0 nothing is reported. Otherwise `condition()` is evaluated and reported
// with the identifier in both places and the number 1. `condition` looks up
// its own threshold, so that it is entered only when a comparison needs it.
template <class Condition>
void report_configured_alarm(const std::string& id, const std::string& alarm_text,
                             const std::string& value_text, AlarmLevels& levels,
                             const AlarmReporter& report, Condition condition) {
  const int level = levels[id];
  if (level == 0) return;
  const bool holds = condition();
  report(level, id, id, value_text, alarm_text, holds, 1);
}
