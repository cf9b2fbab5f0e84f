// What a message from the broker means to the publisher, decided without
// side effects: the retained discovery record, Home Assistant coming
// online, a command for a device, or a refusal with its reason. Nothing a
// message holds can make it throw: sizes are bounded before parsing and
// nesting before the reader recurses.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "mqtt/command_checks.h"
#include "mqtt/commands.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/topics.h"

// The discovery record grows with the devices (every retained topic of
// each): it is bounded apart from commands.
constexpr std::size_t INDEX_PAYLOAD_LIMIT = 256u << 10;

struct InboundContext {
  SiteTopics topics;
  std::vector<std::string> device_keys;
  std::vector<std::map<std::string, ValueRange>> ranges;  // per device
  bool discovery = true;
  bool commands = false;
  std::size_t payload_limit = 4096;
  long time_window_s = 86400;
};

struct Inbound {
  enum class Kind { ignored, index, ha_online, command, refused };
  Kind kind = Kind::ignored;
  Json::Value index;    // Kind::index: the record, an object
  MqttCommand command;  // Kind::command, and Kind::refused when `answer`
  std::string reason;   // Kind::refused: a short label the counts are kept under
  std::string why;      // Kind::refused: one line
  bool answer = false;  // a result is due on the device's result topic
  MqttControlAnswer refusal;
  bool clear = false;  // a retained message of ours to clear (an empty retained one)
};

Inbound read_inbound(const InboundContext& context, const MqttReceived& message, std::time_t now);
