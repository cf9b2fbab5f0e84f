// What the publisher knows of each device on the line, in the order the
// runtime numbers them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "mqtt/command_checks.h"

struct MqttDevice {
  std::string key;   // the device's topic level: the slug of its name, else "address<N>"
  std::string name;  // shown in Home Assistant
  unsigned address = 1;
  bool has_ac = true;  // what the driver polls
  bool has_dc = false;
  int b_mode = 1;  // which alarms the driver evaluates
  std::map<std::string, ValueRange> set_ranges = default_set_ranges();  // what set/dc may set
};

struct AlarmKind {
  std::string id;    // the identifier its reports carry (the second one)
  std::string text;  // the alarm text
};

// The alarms the driver can report for a device with these settings, taken
// from the alarm checks themselves.
std::vector<AlarmKind> device_alarm_kinds(const MqttDevice& device);
