/*
 * Walks the signals under "thresholdSetting", storing an identifier text and a display name for
 * each and tracing its progress to the output stream. A section that is absent, null or not an
 * object ends the walk before any map is touched, and an entry that is not an object is skipped
 * after its key is traced.
 */
#include "config/threshold_settings.h"

#include <optional>

#include "config/json_lookup.h"

namespace config {
namespace {

// The text of `signal`'s member `key`; null, arrays and objects count as missing.
std::optional<std::string> member_text(const Json::Value& signal, const char* key) {
  const Json::Value* value = find_member(signal, key);
  return value == nullptr ? std::nullopt : text_of(*value);
}

void read_signal(const std::string& key, const Json::Value& signal, uint32_t data_id,
                 ThresholdMaps& maps, std::ostream& out) {
  // Without a usable SignalName, a display name stored earlier for this key stays.
  if (auto name = member_text(signal, "SignalName")) maps.signal_display_names[key] = *name;

  std::string ids;
  for (const char* part : {"NMAlarmID", "ID", "SignalNumber"}) {
    if (auto text = member_text(signal, part))
      ids += *text;
    else
      out << data_id << " " << part << " is missing" << std::endl;
    // The separator follows even a missing part, so positions hold: with only ID "7" present the
    // text is ";7;;".
    ids += ";";
  }

  out << "mobile:" << key << ":" << ids << " level:" << maps.threshold_levels[key]
      << " value:" << maps.threshold_values[key] << std::endl;
  maps.alarm_id_texts[key] = ids;
}

}  // namespace

// `maps` is passed by value but holds references, so the writes reach the caller's maps.
void read_threshold_settings(const Json::Value& config, uint32_t data_id, ThresholdMaps maps,
                             std::ostream& out) {
  out << "here 1" << std::endl;
  const Json::Value* settings = find_member(config, "thresholdSetting");
  if (settings == nullptr || settings->isNull()) return;
  out << "here 2" << std::endl;
  // Iterating anything but an object throws; such a setting is not usable.
  if (!settings->isObject()) {
    out << data_id << " thresholdSetting ignored: expected an object, got "
        << describe_kind(*settings) << std::endl;
    return;
  }
  for (auto it = settings->begin(); it != settings->end(); ++it) {
    const std::string key = it.name();
    out << "here " << key << std::endl;
    if (!it->isObject()) continue;
    read_signal(key, *it, data_id, maps, out);
  }
}

}  // namespace config
