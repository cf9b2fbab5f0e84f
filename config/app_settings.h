// Reading the "appSetting" keys of a device configuration into plain values.
// Nothing here touches a device: the caller decides which member each value
// sets, so a key that is absent, null or unusable leaves its member alone.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <ostream>

namespace config {

// The driver's keys; an empty optional means "leave the member unchanged".
struct DriverSettings {
  std::optional<int> has_ac;
  std::optional<int> has_dc;
  std::optional<int> no_dc_number;
  std::optional<int> has_a;
  std::optional<int> has_b;
  std::optional<int> has_c;
  std::optional<int> dc_i_adjust;
};

// "appSetting" of `config` when it is a JSON object, else nullptr.
const Json::Value* app_setting_section(const Json::Value& config);

// One integer setting of `section`: the value's text (asString()) through atoi,
// with JSON booleans as 1 and 0. Absent and null give nothing. An array or an
// object gives nothing and writes one line naming the key to `out`.
std::optional<int> read_int_setting(const Json::Value& section, const char* key, uint32_t data_id,
                                    std::ostream& out);

// The driver's keys, read in the order has_ac, has_dc, no_dc_number, has_a,
// has_b, has_c, dc_i_adjust.
DriverSettings read_driver_settings(const Json::Value& config, uint32_t data_id, std::ostream& out);

// The threshold mode "b_mode".
std::optional<int> read_threshold_mode(const Json::Value& config, uint32_t data_id,
                                       std::ostream& out);

}  // namespace config
