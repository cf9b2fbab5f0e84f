#include "web/web_site.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "site/device_config.h"

namespace {

// The driver reads a setting's leading integer from its text.
int app_int(const Json::Value& device, const char* key, int fallback) {
  if (!device.isObject() || !device["appSetting"].isObject()) return fallback;
  const Json::Value& v = device["appSetting"][key];
  if (v.isNull() || v.isArray() || v.isObject()) return fallback;
  if (v.isBool()) return v.asBool() ? 1 : 0;
  return std::atoi(v.asString().c_str());
}

// The thresholds the driver evaluates (level above 0); the configuration was
// checked before the run, so one that does not read here is left out.
std::map<std::string, ThresholdSetting> configured_thresholds(const Json::Value& device) {
  std::map<std::string, ThresholdSetting> out;
  try {
    for (const auto& entry : read_thresholds(device))
      if (entry.second.level > 0) out.insert(entry);
  } catch (const std::invalid_argument&) {
  }
  return out;
}

}  // namespace

std::string machine_site_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "site";
  return name;
}

WebSite::WebSite(const WebSettings& settings, const std::string& site,
                 const std::vector<Json::Value>& devices, const std::string& history_file,
                 const std::string& www_dir)
    : state_(site, history_file), exporter_(state_) {
  for (const Json::Value& c : devices) {
    DeviceView d;
    d.name = history_name(c);
    d.address = configured_address(c);
    d.has_ac = app_flag(c, "has_ac");
    d.has_dc = app_flag(c, "has_dc");
    d.b_mode = app_int(c, "b_mode", 1);
    d.thresholds = configured_thresholds(c);
    d.watched_since = unix_now();
    state_.add_device(d);
  }
  server_ = std::make_unique<HttpServer>(settings, state_, exporter_, www_dir);
}
