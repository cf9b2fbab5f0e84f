// What the publisher knows of each device on the line, in the order the
// runtime numbers them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mqtt/command_checks.h"
#include "site/site_device.h"

struct MqttDevice {
  SiteDevice site;  // its name is shown in Home Assistant
  std::map<std::string, ValueRange> set_ranges = default_set_ranges();  // what set/dc may set

  // The device's topic level: the slug of its name, else "address<N>".
  const std::string& key() const { return site.slug; }
};

struct AlarmKind {
  std::string id;    // the identifier its reports carry (the second one)
  std::string text;  // the alarm text
};

// The alarms the driver can report for a device with these settings, taken
// from the alarm checks themselves.
std::vector<AlarmKind> device_alarm_kinds(const MqttDevice& device);
