/*
 * Sorts a broker message into index, ha_online, command, ignored or refused, and returns the
 * verdict without acting on it. read_inbound picks by topic; read_index checks the discovery
 * record, while read_command finds the device, parses the payload, then checks retain and
 * plausibility, in that order. A refusal for a known device is marked to be answered and carries
 * the command, so its correlation can go back with the result.
 */
#include "mqtt/inbound.h"

#include "host/json_text.h"

namespace {

Inbound refused(const char* reason, std::string why) {
  Inbound in;
  in.kind = Inbound::Kind::refused;
  in.reason = reason;
  in.why = std::move(why);
  return in;
}

// Uses m.size, since a cut message arrives without its payload.
std::string too_large(const MqttReceived& m, std::size_t limit) {
  return std::to_string(m.size) + " bytes, more than the " + std::to_string(limit) + " taken";
}

// A command topic of this site: "<prefix>/<site>/<key>/<leaf>".
bool command_topic(const InboundContext& c, const std::string& topic, std::string& key,
                   MqttCommandKind& kind) {
  const std::string head = c.topics.prefix + "/";
  if (topic.rfind(head, 0) != 0) return false;
  const std::string rest = topic.substr(head.size());
  for (MqttCommandKind k :
       {MqttCommandKind::set_time, MqttCommandKind::set_dc, MqttCommandKind::remote}) {
    const std::string leaf = std::string("/") + command_leaf(k);
    // What follows the prefix must be a non-empty key and the leaf: "7/set/dc" gives key "7",
    // "/set/dc" gives none, and "a/7/set/dc" is turned down for the slash in its key.
    if (rest.size() > leaf.size() &&
        rest.compare(rest.size() - leaf.size(), leaf.size(), leaf) == 0) {
      key = rest.substr(0, rest.size() - leaf.size());
      kind = k;
      return key.find('/') == std::string::npos;
    }
  }
  return false;
}

Inbound read_index(const MqttReceived& m) {
  if (m.cut || m.payload.size() > INDEX_PAYLOAD_LIMIT)
    return refused("too_large", too_large(m, INDEX_PAYLOAD_LIMIT));
  Inbound in;
  in.kind = Inbound::Kind::index;
  in.index = Json::Value(Json::objectValue);
  if (m.payload.empty()) return in;  // none kept
  std::string problem;
  const JsonRefusal r =
      parse_json_bounded(m.payload, INDEX_PAYLOAD_LIMIT, MQTT_JSON_DEPTH, in.index, problem);
  if (r == JsonRefusal::too_deep) return refused("too_deep", problem);
  if (r != JsonRefusal::ok) return refused("not_json", problem);
  if (!in.index.isObject()) return refused("bad_record", "not a JSON object");
  for (const std::string& key : in.index.getMemberNames()) {
    const Json::Value& list = in.index[key];
    bool topics = list.isArray();
    // Stops at the first entry that is not a string; an empty list passes.
    for (Json::ArrayIndex i = 0; topics && i < list.size(); ++i) topics = list[i].isString();
    if (!topics)
      return refused("bad_record", "member " + key.substr(0, 40) + " is not a list of topics");
  }
  return in;
}

Inbound read_command(const InboundContext& c, const MqttReceived& m, const std::string& key,
                     MqttCommandKind kind, std::time_t now) {
  std::size_t device = c.device_keys.size();
  for (std::size_t i = 0; i < c.device_keys.size(); ++i)
    if (c.device_keys[i] == key) device = i;
  // An empty payload is how a retained message is cleared: never a command.
  if (!m.cut && m.payload.empty()) return Inbound{};
  if (device == c.device_keys.size()) {
    // Left without an answer, as there is no device whose result topic could carry one; a retained
    // message is still marked for clearing.
    Inbound in = refused("unknown_device", "no device " + key + " here");
    in.clear = m.retained;
    return in;
  }
  MqttCommand command;
  command.device = device;
  command.kind = kind;
  command.correlation_data = m.correlation;
  Inbound in;
  std::string why;
  if (m.cut || m.payload.size() > c.payload_limit) {
    in = refused("too_large", too_large(m, c.payload_limit));
  } else if (!parse_command(kind, m.payload, command, why, c.payload_limit)) {
    // The reason is read from the wording of `why`: "not valid JSON" is parse_command's own text,
    // and changing it there would count such payloads as bad_command.
    const bool deep = why.find("nested more than") != std::string::npos;
    const bool json = why.find("not valid JSON") != std::string::npos;
    in = refused(deep ? "too_deep" : json ? "not_json" : "bad_command", why);
  } else if (m.retained) {
    in = refused("retained_command",
                 "a retained command is an old one: not run; publish commands without retain");
  } else if (!plausible_command(command,
                                c.ranges.size() > device ? c.ranges[device] : default_set_ranges(),
                                c.time_window_s, now, in.refusal)) {
    // plausible_command has filled in.refusal, so its status and range pass through the steps
    // below unchanged.
    in.kind = Inbound::Kind::refused;
    in.reason = "out_of_range";
    in.why = in.refusal.detail;
  } else {
    in.kind = Inbound::Kind::command;
    in.command = std::move(command);
    return in;
  }
  // Only refusals get here. Those without a refusal of their own become "malformed"; a retained
  // command is then set to "refused", since it parsed well and is turned down only for its age.
  in.command = std::move(command);
  in.answer = true;
  in.clear = m.retained;
  if (in.refusal.status.empty()) {
    in.refusal.status = "malformed";
    in.refusal.detail = in.why + "; nothing was sent";
  }
  if (in.reason == "retained_command") in.refusal.status = "refused";
  return in;
}

}  // namespace

Inbound read_inbound(const InboundContext& c, const MqttReceived& m, std::time_t now) {
  if (c.discovery && m.topic == c.topics.index()) return read_index(m);
  if (c.discovery && m.topic == c.topics.ha_status()) {
    if (m.cut || m.payload.size() > c.payload_limit)
      return refused("too_large", too_large(m, c.payload_limit));
    Inbound in;
    // "offline" is a valid status that needs no work, so it returns as ignored, the default kind.
    if (m.payload == "online") in.kind = Inbound::Kind::ha_online;
    if (m.payload == "online" || m.payload == "offline") return in;
    return refused("bad_status", "neither \"online\" nor \"offline\"");
  }
  std::string key;
  MqttCommandKind kind = MqttCommandKind::set_time;
  // With commands off, even a proper command topic ends as unexpected_topic and gets no answer.
  if (c.commands && command_topic(c, m.topic, key, kind)) return read_command(c, m, key, kind, now);
  return refused("unexpected_topic", "not a topic this site takes");
}
