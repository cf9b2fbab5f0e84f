// The configured DC bus voltage alarms: low, very low and high, each against
// the threshold configured under its own identifier.
#pragma once

#include "alarms/alarm_inputs.h"
#include "alarms/configured_alarm.h"

void report_dc_bus_alarms(float dc_voltage, AlarmLevels& levels, AlarmThresholds& thresholds,
                          const AlarmReporter& report);
