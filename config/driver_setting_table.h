// The driver's settings, declared once: every "appSetting" key with the
// member default and what it does. The driver's lenient reading, the
// members' defaults, the tool's strict check at start, the defaults the tool
// shows and the table in docs/configuration.md all come from this table.
#pragma once

#include <optional>
#include <string_view>

#include "config/app_settings.h"

namespace config {

struct DriverSettingKey {
  const char* key;
  // Where read_driver_settings stores it; nullptr for "b_mode", which
  // UniDataDevice reads on its own (read_threshold_mode).
  std::optional<int> DriverSettings::*field;
  int default_value;
  bool flag;  // stored as true for any value other than 0
  const char* meaning;
};

// In the order the driver reads them.
inline constexpr DriverSettingKey DRIVER_SETTINGS[] = {
    {"has_ac", &DriverSettings::has_ac, 1, true,
     "poll the AC distribution (40H) and run its alarm checks"},
    {"has_dc", &DriverSettings::has_dc, 0, true,
     "poll the DC distribution (42H) and run its alarm checks"},
    {"no_dc_number", &DriverSettings::no_dc_number, -1, false,
     "DC answer layout: 1 = no screen count byte after DATAFLAG, -1 = detect from the first "
     "answer, other values = count byte present"},
    {"has_a", &DriverSettings::has_a, 1, true,
     "phase A exists (a missing phase is left out of the AC voltage alarm checks)"},
    {"has_b", &DriverSettings::has_b, 1, true, "phase B exists"},
    {"has_c", &DriverSettings::has_c, 1, true, "phase C exists"},
    {"dc_i_adjust", &DriverSettings::dc_i_adjust, 1, false, "factor applied to the DC current"},
    {"b_mode", nullptr, 1, false,
     "alarm mode: 1 = the driver's input power-off alarm, 2 = the configured AC input and DC bus "
     "alarms (levels and values from \"thresholds\"), 3 = only the thresholds of "
     "\"thresholdSetting\", other values = no driver alarm checks"},
};

// The top-level members of a device configuration the driver reads.
inline constexpr const char* DRIVER_SECTIONS[] = {"appSetting", "thresholdSetting"};

constexpr const DriverSettingKey& driver_setting(const char* key) {
  for (const DriverSettingKey& s : DRIVER_SETTINGS)
    if (std::string_view(s.key) == key) return s;
  throw "no such driver setting";  // a compile-time error where constant-evaluated
}

constexpr int driver_default(const char* key) { return driver_setting(key).default_value; }

}  // namespace config
