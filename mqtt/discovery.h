// Home Assistant discovery configurations of one device: a sensor for each
// value a person watches (DC voltage and current of each screen, each AC
// phase voltage and frequency, each rectifier, the rectifier group), a
// connectivity sensor for the link, a problem sensor for the device's
// health and one per alarm. Every
// value sensor expires after `expire_after_s` without a state.
#pragma once

#include <string>
#include <vector>

#include "mqtt/mqtt_device.h"
#include "mqtt/topics.h"

// What the last record shows of the system's size; a change asks for new
// configurations.
struct RecordShape {
  unsigned ac_inputs = 0;   // at most 2
  unsigned rectifiers = 0;  // at most the record's capacity
  bool dc2 = false;         // a second DC screen reports values
  bool operator==(const RecordShape& o) const {
    return ac_inputs == o.ac_inputs && rectifiers == o.rectifiers && dc2 == o.dc2;
  }
  bool operator!=(const RecordShape& o) const { return !(*this == o); }
};

// False when the bytes are not a whole record.
bool record_shape(const std::vector<unsigned char>& record, RecordShape& shape);

struct DiscoveryConfig {
  std::string topic;
  std::string payload;  // one JSON object
};

std::vector<DiscoveryConfig> discovery_configs(const SiteTopics& topics, const MqttDevice& device,
                                               const RecordShape& shape,
                                               const std::vector<AlarmKind>& alarms,
                                               int expire_after_s = 60);
