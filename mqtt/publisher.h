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
#include <cstdint>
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
#include "mqtt/inbound.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_device.h"
#include "mqtt/mqtt_settings.h"
#include "mqtt/topics.h"
#include "site/device_health.h"

// The JSON text of a completed cycle, as `poll --json` writes it, made by
// the function returned (on the client's sending thread); null: no state.
using StateWriter = std::function<std::function<std::string()>(const CycleReport&)>;

class MqttPublisher : public RuntimeListener {
 public:
  // `runner` runs the commands; it may be null only when commands are off.
  // `log` gets one line per connection event (never a password).
  MqttPublisher(MqttSettings settings, std::vector<MqttDevice> devices, StateWriter state,
                MqttControlRunner* runner, std::function<void(const std::string&)> log);
  ~MqttPublisher() override;

  // Before start(): the periodic work (stale data, the retained index)
  // comes from the caller's loop through tick(), about once a second,
  // instead of a wake-up of the client's thread of its own.
  void tick_from_outside() { outside_ticks_ = true; }
  void tick() { on_tick(); }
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
  // Messages from the broker refused so far, by reason ("too_large",
  // "too_deep", "not_json", "bad_command", "out_of_range",
  // "retained_command", "unknown_device", "bad_record", "bad_status",
  // "unexpected_topic", "internal");
  // "results_dropped" counts results over the rate.
  std::map<std::string, uint64_t> refused() const;
  // One line: what reached the broker, what was dropped, what waits, what
  // was refused.
  std::string summary() const;

  // Told the refusal counts (by reason, results_dropped among them) when
  // they change, at most every 10 s, and at the end: for the metrics.
  void set_refused_listener(std::function<void(const std::map<std::string, uint64_t>&)> f);

  // The site's history: whether it is writing, the records stored and lost
  // in this run; from then on they are part of the retained status. Any
  // thread.
  void history_changed(bool writing, uint64_t stored, uint64_t lost);

  // Handles one message from the broker as libmosquitto's thread does;
  // never throws. Public for the fuzz target.
  void on_message(const MqttReceived& m);

  // Stale data: no cycle completed for this long makes a device offline;
  // the driver's own freshness limit, shorter only in tests.
  void set_stale_after(std::chrono::milliseconds limit) { stale_after_ = limit; }

 private:
  struct Device;
  void on_connected();
  void handle(const MqttReceived& m);
  void refuse(const MqttReceived& m, const Inbound& in);
  void on_tick();
  void publish_status();
  void reannounce();
  void take_index(const Json::Value& index);
  void settle_index();
  void announce(std::size_t i);
  void publish_index();
  void set_availability(std::size_t i, bool online);
  Health health_of(std::size_t i, std::chrono::steady_clock::time_point now) const;
  void update_health(std::size_t i, std::chrono::steady_clock::time_point now);
  void set_alarm(std::size_t i, const std::string& id, const std::string& payload);
  void out(MqttMessage m);  // to the client's queue; nowhere without a client
  void send(const std::string& topic, const std::string& payload, bool retain,
            const std::string& correlation = "", std::function<std::string()> render = nullptr);
  void answer(const MqttCommand& c, const MqttControlAnswer& a, bool ran = false);
  bool holding() const { return !index_settled_; }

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
  bool outside_ticks_ = false;
  std::function<void()> command_wake_;
  std::chrono::milliseconds stale_after_{std::chrono::seconds(60)};

  InboundContext inbound_;
  // Until the retained discovery record was read, what a cycle publishes
  // waits here, so that Home Assistant has every configuration before the
  // first state: site online, configurations, device online, states.
  std::deque<MqttMessage> held_;  // at most queue_limit, the oldest dropped and counted
  std::map<std::string, uint64_t> refused_;
  bool status_due_ = false;
  std::chrono::steady_clock::time_point status_at_{};
  // Results: a token bucket of result_rate per second.
  double result_tokens_ = 0;
  std::chrono::steady_clock::time_point tokens_at_{};
  // Refusal lines: a few per minute, then one line with how many more.
  std::chrono::steady_clock::time_point log_window_{};
  unsigned logged_in_window_ = 0;
  uint64_t unlogged_ = 0;
  // Home Assistant's "online": configurations again, at most every 10 s.
  std::chrono::steady_clock::time_point reannounced_at_{};
  bool reannounce_due_ = false;
  std::function<void(const std::map<std::string, uint64_t>&)> refused_listener_;
  // The history's counts for the status, once it told them.
  bool has_history_ = false;
  bool history_writing_ = true;
  uint64_t history_stored_ = 0;
  uint64_t history_lost_ = 0;
};
