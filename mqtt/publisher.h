// The MQTT publisher: a listener of the runtime, beside the printer. Each
// completed cycle becomes a state message, alarm starts and ends become
// retained alarm topics and events, the link and the data's age decide the
// device's availability, and Home Assistant learns the devices from
// retained discovery configurations. Everything goes through the client's
// bounded queue, so the poll loop never waits for the broker. Commands
// received over MQTT wait until the poll loop starts them (run_commands),
// one at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "mqtt/commands.h"
#include "mqtt/discovery.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_device.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/topics.h"

// The JSON text of a completed cycle, as `poll --json` writes it.
using StateWriter = std::function<std::string(const CycleReport&)>;

class MqttPublisher : public RuntimeListener {
 public:
  // `runner` runs the commands; it may be null only when commands are off.
  // `log` gets one line per connection event (never a password).
  MqttPublisher(MqttSettings settings, std::vector<MqttDevice> devices, StateWriter state,
                MqttControlRunner* runner, std::function<void(const std::string&)> log);
  ~MqttPublisher() override;

  // Reads the password file and starts connecting. Throws MqttSettingsError.
  void start();
  // Marks every device and the site offline, waits up to `limit` for the
  // queue to reach the broker, and disconnects.
  void finish(std::chrono::milliseconds limit = std::chrono::seconds(3));

  void cycle_completed(const CycleReport& report) override;
  void link_changed(std::size_t device, bool up) override;
  // Called when a command is waiting (from the client's thread, or the
  // loop's when one is done): it asks the poll loop to call run_commands().
  void set_command_wake(std::function<void()> wake);
  // On the poll loop's thread: starts the next waiting command unless one
  // is still running.
  void run_commands();

  const MqttSettings& settings() const { return settings_; }
  MqttCounters counters() const;
  // One line: what reached the broker, what was dropped, what waits.
  std::string summary() const;

  // Stale data: no cycle completed for this long makes a device offline;
  // the driver's own freshness limit, shorter only in tests.
  void set_stale_after(std::chrono::milliseconds limit) { stale_after_ = limit; }

 private:
  struct Device;
  void on_connected();
  void on_message(const MqttReceived& m);
  void on_tick();
  void take_index(const std::string& payload);
  void settle_index();
  void announce(std::size_t i);
  void publish_index();
  void set_availability(std::size_t i, bool online);
  void set_alarm(std::size_t i, const std::string& id, const std::string& payload);
  void send(const std::string& topic, const std::string& payload, bool retain,
            const std::string& correlation = "");
  void answer(const MqttCommand& c, const MqttControlAnswer& a);

  MqttSettings settings_;
  SiteTopics topics_;
  std::vector<MqttDevice> devices_;
  StateWriter state_;
  MqttControlRunner* runner_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<MqttClient> client_;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Device>> state_of_;
  bool index_settled_ = false;
  std::chrono::steady_clock::time_point connected_at_{};
  bool ever_connected_ = false;
  std::map<std::string, std::set<std::string>> old_index_;  // device key -> retained topics
  std::deque<MqttCommand> commands_;
  bool command_running_ = false;
  std::function<void()> command_wake_;
  std::chrono::milliseconds stale_after_{std::chrono::seconds(60)};
};
