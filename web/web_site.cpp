#include "web/web_site.h"

#include <stdexcept>

#include "host/host_settings.h"
#include "site/device_config.h"

namespace {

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

WebSite::WebSite(const WebSettings& settings, const std::string& site,
                 const std::vector<SiteDevice>& devices, const std::string& history_file,
                 const std::string& www_dir)
    : state_(site, history_file), exporter_(state_) {
  for (const SiteDevice& s : devices) {
    DeviceView d;
    d.site = std::make_shared<const SiteDevice>(s);
    d.thresholds = configured_thresholds(s.config);
    d.watched_since = unix_now();
    state_.add_device(d);
  }
  server_ = std::make_unique<HttpServer>(settings, state_, exporter_, www_dir);
}
