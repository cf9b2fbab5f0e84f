#include "site/device_config.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "alarms/ac_input_alarms.h"
#include "alarms/dc_bus_alarms.h"
#include "config/app_settings.h"
#include "config/driver_setting_table.h"
#include "host/frame_settings.h"
#include "host/host_settings.h"
#include "host/json_text.h"
#include "host/known_keys.h"
#include "site/file_bytes.h"
#include "site/tool_error.h"

namespace {

// The keys a device configuration may hold at its top level: the frame
// layer's, the host's and the driver's sections.
std::vector<std::string> top_level_keys() {
  std::vector<std::string> keys;
  for (const FrameSetting& s : FRAME_SETTINGS) keys.push_back(s.key);
  for (const HostSetting& s : HOST_SETTINGS) keys.push_back(s.key);
  for (const char* s : config::DRIVER_SECTIONS) keys.push_back(s);
  return keys;
}

std::vector<std::string> driver_keys() {
  std::vector<std::string> keys;
  for (const config::DriverSettingKey& k : config::DRIVER_SETTINGS) keys.push_back(k.key);
  return keys;
}

// What the driver reads as an integer without surprise: a whole number, a
// boolean, or decimal text with an optional sign. (It would read "yes" or
// 2.9 too, as 0 and 2.)
bool plain_integer(const Json::Value& v) {
  if (v.isBool()) return true;
  if (v.isNumeric()) return v.isInt();  // a real only when it is whole
  if (!v.isString()) return false;
  const std::string s = v.asString();
  const std::size_t digits = s.empty() || (s[0] != '-' && s[0] != '+') ? 0 : 1;
  return s.size() > digits && s.size() - digits <= 9 &&
         s.find_first_not_of("0123456789", digits) == std::string::npos;
}

// "" or what is wrong with the device's "appSetting".
std::string app_setting_problem(const Json::Value& device) {
  const Json::Value* app = json_member(device, "appSetting");
  if (app == nullptr) return std::string();
  if (!app->isObject()) return "\"appSetting\" must be an object";
  const std::string unknown = unknown_key_problem(*app, driver_keys());
  if (!unknown.empty()) return "\"appSetting\": " + unknown;
  for (const config::DriverSettingKey& k : config::DRIVER_SETTINGS) {
    const Json::Value& v = (*app)[k.key];
    if (!v.isNull() && !plain_integer(v))
      return std::string("\"appSetting\" \"") + k.key +
             "\" must be a whole number, decimal text such as \"1\", or true/false, got " +
             json_excerpt(v);
  }
  return std::string();
}

// A "thresholds" key made of digits names an alarm identifier; one the driver
// does not evaluate (and "thresholdSetting" does not name) is a typo that
// would leave the meant alarm at level 0 without a word.
std::string threshold_key_problem(const Json::Value& d) {
  std::vector<std::string> ids = ac_input_alarm_ids();
  for (const std::string& id : dc_bus_alarm_ids()) ids.push_back(id);
  const Json::Value* settings = json_member(d, "thresholdSetting");
  // In alarm mode 2 the levels and values are looked up by identifier only:
  // a key with anything else in it ("out_v", an identifier with a blank) is
  // read by nothing.
  std::ostringstream ignored;
  const bool by_identifier =
      config::read_threshold_mode(d, 0, ignored).value_or(config::driver_default("b_mode")) == 2;
  for (const auto& entry : read_thresholds(d)) {
    const std::string& key = entry.first;
    if (key.find_first_not_of("0123456789") != std::string::npos) {
      if (!by_identifier) continue;
      const std::string near = nearest_key(key, ids);
      return "\"thresholds\" \"" + key +
             "\": alarm mode 2 reads alarm identifiers only, made of digits" +
             (near.empty() ? std::string() : " (did you mean \"" + near + "\"?)");
    }
    if (std::find(ids.begin(), ids.end(), key) != ids.end()) continue;
    if (settings != nullptr && json_member(*settings, key.c_str()) != nullptr) continue;
    const std::string near = nearest_key(key, ids);
    return "\"thresholds\" \"" + key + "\": not an alarm identifier the driver evaluates" +
           (near.empty() ? std::string() : " (did you mean \"" + near + "\"?)");
  }
  return std::string();
}

// "" or the first thing wrong with one device's configuration.
std::string device_problem(const Json::Value& d) {
  std::string problem = unknown_key_problem(d, top_level_keys());
  for (const FrameSetting& s : FRAME_SETTINGS)
    if (problem.empty()) problem = frame_setting_problem(d, s);
  if (problem.empty()) problem = app_setting_problem(d);
  if (problem.empty() && d.isMember("thresholdSetting") && !d["thresholdSetting"].isObject())
    problem = "\"thresholdSetting\" must be an object";
  if (problem.empty() && d.isMember("name") &&
      (!d["name"].isString() || d["name"].asString().empty()))
    problem = "\"name\" must be a non-empty text";
  if (problem.empty()) {
    try {
      problem = threshold_key_problem(d);
    } catch (const std::invalid_argument& e) {
      problem = e.what();
    }
  }
  return problem;
}

}  // namespace

Json::Value parse_json_text(const std::string& text, const std::string& what) {
  Json::Value root;
  const std::string error = parse_json_text_strictly(text, root);
  if (!error.empty()) throw ToolError(what + ": not valid JSON: " + error);
  return root;
}

Json::Value read_json_file(const std::string& path) {
  std::string text;
  const std::string problem = read_text_file(path, text);
  if (!problem.empty()) throw ToolError(path + ": " + problem);
  return parse_json_text(text, path);
}

std::vector<Json::Value> device_configs(const Json::Value& root, const std::string& what) {
  std::vector<Json::Value> devices;
  if (root.isObject()) {
    devices.push_back(root);
  } else if (root.isArray() && !root.empty()) {
    for (const auto& d : root) devices.push_back(d);
  } else {
    throw ToolError(what + ": expected a device object or an array of device objects");
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const Json::Value& d = devices[i];
    std::string where = what + ": device " + std::to_string(i + 1);
    if (!d.isObject()) throw ToolError(where + ": not a JSON object");
    unsigned address = 0;
    if (read_frame_setting(d, frame_setting("address"), address) || !d.isMember("address"))
      where += " (address " + std::to_string(configured_address(d)) + ")";
    const std::string problem = device_problem(d);
    if (!problem.empty()) throw ToolError(where + ": " + problem);
    for (std::size_t j = 0; j < i; ++j) {
      if (configured_address(devices[j]) == configured_address(d))
        throw ToolError(what + ": devices " + std::to_string(j + 1) + " and " +
                        std::to_string(i + 1) + " share address " +
                        std::to_string(configured_address(d)));
      if (history_name(devices[j]) == history_name(d))
        throw ToolError(what + ": devices " + std::to_string(j + 1) + " and " +
                        std::to_string(i + 1) + " share the name " + history_name(d));
    }
  }
  return devices;
}

void refuse_unknown_keys(const Json::Value& object, const std::vector<std::string>& known,
                         const std::string& where) {
  if (!object.isObject()) return;
  const std::string problem = unknown_key_problem(object, known);
  if (!problem.empty()) throw ToolError(where + ": " + problem);
}

std::string history_name(const Json::Value& device) {
  if (device.isObject() && device["name"].isString() && !device["name"].asString().empty())
    return device["name"].asString();
  return "address " + std::to_string(configured_address(device));
}

unsigned configured_address(const Json::Value& device) {
  return frame_setting_value(device, frame_setting("address"));
}

bool app_flag(const Json::Value& device, const char* key) {
  const config::DriverSettingKey& setting = config::driver_setting(key);
  const Json::Value* app = config::app_setting_section(device);
  std::ostringstream dropped;  // the driver's own line for an unusable value
  const std::optional<int> v =
      app == nullptr ? std::nullopt : config::read_int_setting(*app, setting.key, 0, dropped);
  return v.value_or(setting.default_value) != 0;
}
