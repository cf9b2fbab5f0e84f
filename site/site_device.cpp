/*
 * Turns device configurations into SiteDevice records, one for one and in the same order, so an
 * index means the same device in both lists.
 */
#include "site/site_device.h"

#include "site/ha_slug.h"

#include <sstream>

#include "config/app_settings.h"
#include "config/driver_setting_table.h"
#include "site/device_config.h"

std::string slug_of(const std::string& name) { return ha_slug(name); }

SiteDevice site_device(const Json::Value& config) {
  SiteDevice d;
  d.config = config;
  d.address = configured_address(config);
  d.named = config.isObject() && config["name"].isString() && !config["name"].asString().empty();
  d.name = history_name(config);
  // An unnamed device at address 3 becomes "address3"; the display name in d.name is not used for
  // it.
  d.slug = d.named ? slug_of(config["name"].asString()) : "address" + std::to_string(d.address);
  d.has_ac = app_flag(config, "has_ac");
  d.has_dc = app_flag(config, "has_dc");
  // The stream is local and discarded: an unusable value falls back to the driver's default
  // without a message from here.
  std::ostringstream dropped;  // the driver's own line for an unusable value
  d.b_mode =
      config::read_threshold_mode(config, 0, dropped).value_or(config::driver_default("b_mode"));
  return d;
}

std::vector<SiteDevice> site_devices(const std::vector<Json::Value>& configs) {
  std::vector<SiteDevice> devices;
  devices.reserve(configs.size());
  for (const Json::Value& c : configs) devices.push_back(site_device(c));
  return devices;
}
