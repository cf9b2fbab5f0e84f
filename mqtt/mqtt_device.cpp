#include "mqtt/mqtt_device.h"

#include "alarms/ac_input_alarms.h"
#include "alarms/dc_bus_alarms.h"
#include "alarms/power_off_alarm.h"

// Runs the checks with every level set, so each alarm reports once, and
// keeps what they report.
std::vector<AlarmKind> device_alarm_kinds(const MqttDevice& device) {
  std::vector<AlarmKind> kinds;
  const AlarmReporter keep = [&kinds](int, const std::string&, const std::string& id2,
                                      const std::string&, const std::string& text, bool,
                                      unsigned short) {
    kinds.push_back({id2, text});
  };
  AlarmInputs in;
  in.channel_count = 1;
  if (device.site.b_mode == 1 && device.site.has_ac) report_power_off_alarm(in, PhaseFlags{}, keep);
  if (device.site.b_mode == 2) {
    AlarmLevels levels;
    AlarmThresholds thresholds;
    // Every identifier the checks look up gets a level on a first pass.
    const AlarmReporter none = [](int, const std::string&, const std::string&, const std::string&,
                                  const std::string&, bool, unsigned short) {};
    report_ac_input_alarms(in, PhaseFlags{}, levels, thresholds, none);
    report_dc_bus_alarms(0.0f, levels, thresholds, none);
    for (auto& l : levels) l.second = 1;
    if (device.site.has_ac) report_ac_input_alarms(in, PhaseFlags{}, levels, thresholds, keep);
    if (device.site.has_dc) report_dc_bus_alarms(0.0f, levels, thresholds, keep);
  }
  return kinds;
}
