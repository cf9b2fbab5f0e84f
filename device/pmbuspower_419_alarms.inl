// pmbuspower_419::RunCheckThreshold: the driver's own alarm checks, chosen by
// the threshold mode and reported to the host one condition at a time.
#pragma once

#include <string>

#include "alarms/ac_input_alarms.h"
#include "alarms/alarm_inputs.h"
#include "alarms/dc_bus_alarms.h"
#include "alarms/power_off_alarm.h"

template <class Data, int DataId>
void pmbuspower_419<Data, DataId>::RunCheckThreshold() {
  if (this->b_mode_ != 1 && this->b_mode_ != 2) return;
  const AlarmReporter report = [this](int level, const std::string& id1, const std::string& id2,
                                      const std::string& value_text, const std::string& alarm_text,
                                      bool condition, unsigned short number) {
    this->CheckThresholdBool(level, id1, id2, value_text, alarm_text, condition, number);
  };
  const AlarmInputs in = alarm_inputs_from(this->data_);
  const PhaseFlags phases{has_a_, has_b_, has_c_};
  if (this->b_mode_ == 1) {
    if (has_ac_) report_power_off_alarm(in, phases, report);
    return;
  }
  if (has_ac_)
    report_ac_input_alarms(in, phases, this->threshold_levels_, this->threshold_values_, report);
  if (has_dc_)
    report_dc_bus_alarms(in.dc_voltage, this->threshold_levels_, this->threshold_values_, report);
}
