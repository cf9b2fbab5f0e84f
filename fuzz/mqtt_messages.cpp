// Whole messages as the broker delivers them, topic and payload, handed to
// the publisher's message handler with commands on: the first byte picks
// the topic (the site's discovery record, Home Assistant's status, a
// command of a configured or unknown device, any other) and whether it was
// retained. Whatever arrives, the handler returns, and a later cycle and
// summary still work.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mqtt/publisher.h"
#include "protocol/record.h"

namespace {

class NoRunner : public MqttControlRunner {
 public:
  void run(const MqttCommand&, Done) override {}
};

MqttPublisher& publisher() {
  static NoRunner runner;
  static MqttPublisher* p = [] {
    MqttSettings s;
    s.site = "fuzz";
    s.commands = true;
    MqttDevice d;
    d.site.slug = "plant";
    d.site.name = "plant";
    d.site.has_dc = true;
    return new MqttPublisher(s, {d}, {}, &runner, [](const std::string&) {});
  }();
  return *p;
}

const char* const TOPICS[] = {
    "ravo36k/fuzz/discovery",    "homeassistant/status",
    "ravo36k/fuzz/plant/set/dc", "ravo36k/fuzz/plant/set/time",
    "ravo36k/fuzz/plant/remote", "ravo36k/fuzz/other/set/dc",
    "ravo36k/fuzz/plant/state",  "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned pick = data[0] & 0x7;
  MqttReceived m;
  m.retained = (data[0] & 0x8) != 0;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (pick == 7) {  // a topic of the input's own: up to the first newline
    const std::size_t nl = rest.find('\n');
    m.topic = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
  } else {
    m.topic = TOPICS[pick];
  }
  m.size = rest.size();
  m.cut = (data[0] & 0x10) != 0;
  if (!m.cut) m.payload = rest;
  if (data[0] & 0x20) m.correlation = rest.substr(0, 300);
  publisher().on_message(m);
  CycleReport r;
  r.record.assign(sizeof(ravo36k_419_Data_t), 0);
  publisher().cycle_completed(r);
  if (publisher().summary().find('\n') != std::string::npos) std::abort();
  return 0;
}
