// The host's own keys at the top level of a device configuration, declared
// once, and the "thresholds" member: the level and value of each alarm
// identifier, which the host fills into threshold_levels_ and
// threshold_values_ before the device reads its settings (so the device's
// InitSetting already sees the configured levels and values).
#pragma once

#include <json/value.h>

#include <map>
#include <string>

#include "host/sitehost_api.h"

struct HostSetting {
  const char* key;
  const char* default_text;
  const char* meaning;
};

inline constexpr HostSetting HOST_SETTINGS[] = {
    {"name", "\"address N\"",
     "the name the device's records are stored under with `--history` (text)"},
    {"thresholds", "none",
     "level and value of each alarm identifier: `{\"ID\": {\"level\": 2, \"value\": 47.0}}`"},
    {"set_ranges", "42.0-58.0 V for each",
     "the volts a `set/dc` command over MQTT may set, per signal: `{\"006201\": [44.0, 56.0]}`"},
};

// One member of "thresholds"; a member left out is 0.
struct ThresholdSetting {
  int level = 0;
  float value = 0.0f;
};

// The members of one "thresholds" entry.
inline constexpr const char* THRESHOLD_MEMBERS[] = {"level", "value"};

// The "thresholds" of `config` (none when it has no such member). Throws
// std::invalid_argument naming the key and what is wrong when "thresholds"
// is not an object, an entry is not an object or has an unknown member,
// "level" is not a whole number of at least 0, or "value" is not a finite
// number within single precision.
SITEHOST_API std::map<std::string, ThresholdSetting> read_thresholds(const Json::Value& config);
