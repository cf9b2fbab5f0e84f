/*
 * Turns the "appSetting" section into optional integers, so that an empty optional stands for both
 * a missing section and a missing key. The driver's keys are read in a loop over DRIVER_SETTINGS,
 * while the threshold mode is fetched by itself; both go through read_int_setting, which reports a
 * container value and carries on instead of throwing.
 */
#include "config/app_settings.h"

#include <cstdlib>
#include <string>

#include "config/driver_setting_table.h"
#include "config/json_lookup.h"

namespace config {

const Json::Value* app_setting_section(const Json::Value& config) {
  const Json::Value* section = find_member(config, "appSetting");
  return section != nullptr && section->isObject() ? section : nullptr;
}

std::optional<int> read_int_setting(const Json::Value& section, const char* key, uint32_t data_id,
                                    std::ostream& out) {
  const Json::Value* value = find_member(section, key);
  if (value == nullptr || value->isNull()) return std::nullopt;
  // asString() throws on these; skipping the key keeps the other settings.
  if (is_container(*value)) {
    out << data_id << " appSetting \"" << key << "\" ignored: expected a number or text, got "
        << describe_kind(*value) << std::endl;
    return std::nullopt;
  }
  // asString() makes "true"/"false" of a boolean, which atoi would read as 0.
  if (value->isBool()) return value->asBool() ? 1 : 0;
  // atoi stops at the first character that is not part of a number: "12.7" gives 12, and text
  // without a leading number gives 0, which counts as a set value and not as an absent one.
  return std::atoi(value->asString().c_str());
}

DriverSettings read_driver_settings(const Json::Value& config, uint32_t data_id,
                                    std::ostream& out) {
  DriverSettings s;
  const Json::Value* section = app_setting_section(config);
  if (section == nullptr) return s;
  for (const DriverSettingKey& k : DRIVER_SETTINGS)
    if (k.field != nullptr) s.*k.field = read_int_setting(*section, k.key, data_id, out);
  return s;
}

std::optional<int> read_threshold_mode(const Json::Value& config, uint32_t data_id,
                                       std::ostream& out) {
  const Json::Value* section = app_setting_section(config);
  if (section == nullptr) return std::nullopt;
  // The key comes from the settings table, so a name the table lacks throws here and is not
  // silently read as absent.
  return read_int_setting(*section, driver_setting("b_mode").key, data_id, out);
}

}  // namespace config
