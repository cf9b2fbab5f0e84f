// The configured DC bus voltage alarms: low, very low and high, each against
// the threshold configured under its own identifier.
#pragma once

#include <string>
#include <vector>

#include "alarms/alarm_inputs.h"
#include "alarms/configured_alarm.h"

// The identifiers of these alarms, in the order they are evaluated.
std::vector<std::string> dc_bus_alarm_ids();

void report_dc_bus_alarms(float dc_voltage, AlarmLevels& levels, AlarmThresholds& thresholds,
                          const AlarmReporter& report);
