// The MQTT publisher as an export of a running site: the devices as the
// publisher names them, the runner that sends commands received over MQTT
// through the site's control exchange (the code of `ravo36k control`), the
// session of one run and its kind in the export table.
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
#include "site/export.h"
#include "site/site_device.h"

// Each device under the slug of its "name", else "address<N>", with its
// "set_ranges". Throws ToolError when two names slug alike, a name has no
// slug, or a range is wrong.
std::vector<MqttDevice> mqtt_devices(const std::vector<SiteDevice>& devices);

class SiteControlRunner : public MqttControlRunner {
 public:
  explicit SiteControlRunner(Runtime& runtime) : runtime_(runtime) {}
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
  MqttSession(const MqttSettings& settings, const std::vector<SiteDevice>& devices,
              StateWriter state, Runtime& runtime, std::function<void(const std::string&)> log);
  RuntimeListener& listener() { return *publisher_; }
  MqttPublisher& publisher() { return *publisher_; }
  // Everything offline, the queue flushed (bounded), disconnected; returns
  // the summary line (confirmed, dropped, never sent).
  std::string finish(std::chrono::milliseconds limit = std::chrono::seconds(3));

 private:
  Runtime& runtime_;
  TimerId tick_timer_ = 0;
  std::unique_ptr<SiteControlRunner> runner_;
  std::unique_ptr<MqttPublisher> publisher_;
};

// The publisher as an export kind: the "mqtt" section (or poll's --mqtt
// flags) gives the settings; its "site" names the site.
struct MqttExportSettings : ExportSettings {
  explicit MqttExportSettings(MqttSettings s) : mqtt(std::move(s)) {}
  std::string site_name() const override { return mqtt.site; }
  MqttSettings mqtt;
};

std::shared_ptr<const ExportKind> mqtt_export();
