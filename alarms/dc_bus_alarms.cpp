/*
 * Runs the rows of one table in order through report_configured_alarm, comparing the same bus
 * voltage with the threshold kept under each row's identifier.
 */
#include "alarms/dc_bus_alarms.h"

#include <boost/lexical_cast.hpp>
#include <string>

namespace {
struct DcBusAlarm {
  const char* id;
  const char* text;
  bool below;  // true: alarm while the voltage is below the threshold
};

const DcBusAlarm DC_BUS_ALARMS[] = {
    {"210600320010", "48V直流系统直流总电压过低告警", true},
    {"210600330010", "48V直流系统直流总电压超低告警", true},
    {"210600340010", "直流总电压过高告警", false},
};
}  // namespace

std::vector<std::string> dc_bus_alarm_ids() {
  std::vector<std::string> ids;
  for (const DcBusAlarm& alarm : DC_BUS_ALARMS) ids.push_back(alarm.id);
  return ids;
}

void report_dc_bus_alarms(float dc_voltage, AlarmLevels& levels, AlarmThresholds& thresholds,
                          const AlarmReporter& report) {
  // Up to 9 significant digits: a stored 53.2 reads 53.2000008.
  const std::string volts = boost::lexical_cast<std::string>(dc_voltage);
  for (const DcBusAlarm& alarm : DC_BUS_ALARMS) {
    const std::string id = alarm.id;
    report_configured_alarm(id, alarm.text, volts, levels, report, [&] {
      // A missing threshold is entered as 0: at 53.2 V neither low alarm then holds, but the high
      // one does.
      const float limit = thresholds[id];
      // Both comparisons are strict, so a voltage equal to the limit gives a false condition.
      return alarm.below ? dc_voltage < limit : dc_voltage > limit;
    });
  }
}
