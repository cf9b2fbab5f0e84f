// What the site knows of one device, read once from its configuration with
// the driver's and the frame layer's own readers: every view and export
// takes these facts from here instead of reading the JSON again.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

struct SiteDevice {
  unsigned address = 1;  // the frame layer's "address"
  std::string name;      // its "name" when given, else "address N"
  bool named = false;    // a "name" was given
  // The name made an identifier and a topic level (letters, digits, '-' and
  // '_' kept, anything else '_'); "address<N>" when unnamed.
  std::string slug;
  bool has_ac = true;  // what the driver polls, with its defaults
  bool has_dc = false;
  int b_mode = 1;      // which alarms the driver evaluates
  Json::Value config;  // handed whole to the device's Init
};

SiteDevice site_device(const Json::Value& config);
std::vector<SiteDevice> site_devices(const std::vector<Json::Value>& configs);

// Letters, digits, '-' and '_' kept, anything else '_'; "_" for an empty name.
std::string slug_of(const std::string& name);
