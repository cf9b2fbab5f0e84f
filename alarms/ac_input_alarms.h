// The configured AC input alarms: over-voltage, under-voltage and outage on
// the six phase voltages, then high and low frequency on the two inputs.
#pragma once

#include <string>
#include <vector>

#include "alarms/alarm_inputs.h"
#include "alarms/configured_alarm.h"

// "ua1:220.5 ub1:221 uc1:219.8 ua2:0 ub2:0 uc2:0"
std::string ac_voltage_text(const AlarmInputs& in);
// "f1:50 f2:0"
std::string ac_frequency_text(const AlarmInputs& in);

// The identifiers of these alarms, in the order they are evaluated.
std::vector<std::string> ac_input_alarm_ids();

void report_ac_input_alarms(const AlarmInputs& in, PhaseFlags phases, AlarmLevels& levels,
                            AlarmThresholds& thresholds, const AlarmReporter& report);
