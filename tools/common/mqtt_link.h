// The tool's side of the MQTT publisher: `poll --mqtt URL` and its options,
// the devices as the publisher names them, and the runner that sends
// commands received over MQTT through the code of `ravo36k control`.
#pragma once

#include <json/value.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "mqtt/commands.h"
#include "mqtt/mqtt_device.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/publisher.h"

namespace CLI {
class App;
}

struct MqttCliOptions {
  std::string url;  // empty: no MQTT
  std::string ca_file;
  std::string username;
  std::string password_file;
  std::string client_id;
  std::string prefix = "ravo36k";
  std::string site;  // the tool's --site
  std::string discovery_prefix = "homeassistant";
  bool no_discovery = false;
  bool commands = false;
  int protocol = 5;
  std::size_t queue = 1000;
  std::size_t payload_limit = 4096;
  int result_rate = 5;
  long time_window = 86400;
};

void add_mqtt_options(CLI::App& cmd, MqttCliOptions& o);
// Throws MqttSettingsError.
MqttSettings mqtt_settings_from(const MqttCliOptions& o);

// Each device under the slug of its "name", else "address<N>", with its
// "set_ranges". Throws ToolError when two names slug alike, a name has no
// slug, or a range is wrong.
std::vector<MqttDevice> mqtt_devices(const std::vector<Json::Value>& configs);

class ToolControlRunner : public MqttControlRunner {
 public:
  explicit ToolControlRunner(Runtime& runtime) : runtime_(runtime) {}
  // Submits the command to the runtime; `done` follows from its loop.
  void run(const MqttCommand& command, Done done) override;

 private:
  Runtime& runtime_;
};

// The publisher of one run, for `poll --mqtt` and `serve`: started at once
// (throws MqttSettingsError), commands (when enabled) posted to the
// runtime's loop and submitted to it as jobs. The caller adds listener() to
// what the runtime reports to, and calls finish() at the end.
class MqttSession {
 public:
  MqttSession(const MqttSettings& settings, const std::vector<Json::Value>& configs,
              StateWriter state, Runtime& runtime, std::function<void(const std::string&)> log);
  RuntimeListener& listener() { return *publisher_; }
  MqttPublisher& publisher() { return *publisher_; }
  // Everything offline, the queue flushed (bounded), disconnected; returns
  // the summary line (confirmed, dropped, never sent).
  std::string finish(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  Runtime& runtime_;
  std::unique_ptr<ToolControlRunner> runner_;
  std::unique_ptr<MqttPublisher> publisher_;
};
