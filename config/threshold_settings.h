// Walking "thresholdSetting" of a device configuration: each signal's alarm
// identifier text and display name, and one summary line per signal with the
// level and value the host holds for it.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace config {

struct ThresholdMaps {
  // Written: signal key -> "NMAlarmID;ID;SignalNumber;" and -> "SignalName".
  std::map<std::string, std::string>& alarm_id_texts;
  std::map<std::string, std::string>& signal_display_names;
  // The host's, read for the summary line; a key it lacks is added with 0.
  std::map<std::string, int>& threshold_levels;
  std::map<std::string, float>& threshold_values;
};

// Reads the threshold settings of `config` into `maps`, writing the progress
// and summary lines to `out`. Entries of keys not in `config` stay as they are.
void read_threshold_settings(const Json::Value& config, uint32_t data_id, ThresholdMaps maps,
                             std::ostream& out);

}  // namespace config
