// The input power-off alarm: no AC input has all its phases live.
#pragma once

#include "alarms/alarm_inputs.h"

// Reports the alarm once, with fixed level, identifiers and number.
void report_power_off_alarm(const AlarmInputs& in, PhaseFlags phases, const AlarmReporter& report);
