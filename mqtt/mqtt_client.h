// One connection to an MQTT broker, run by libmosquitto's own thread, with
// a bounded queue in front of it: publish() never waits for the network.
// Messages wait while the broker is away and go out in order once it is
// back; when the queue is full the oldest waiting message is dropped and
// counted. The connection comes back by itself, with back-off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/mqtt_settings.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

struct MqttMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  std::string correlation;  // MQTT 5 correlation data, sent when not empty
  // When set, makes the payload on the sending thread just before it goes
  // out (the cycle's state, rendered off the poll thread); one dropped from
  // a full queue is never made.
  std::function<std::string()> render;
};

struct MqttReceived {
  std::string topic;
  std::string payload;      // empty when `cut`
  std::string correlation;  // MQTT 5 correlation data of the request, if any
  bool retained = false;    // kept by the broker from before we subscribed
  std::size_t size = 0;     // of the payload as it came
  bool cut = false;         // larger than the receive limit: the payload was not kept
};

struct MqttCounters {
  uint64_t handed = 0;       // given to the connection
  uint64_t confirmed = 0;    // acknowledged by the broker
  uint64_t dropped = 0;      // pushed out of a full queue
  uint64_t unconfirmed = 0;  // handed, then the connection broke before the broker confirmed
  std::size_t waiting = 0;   // in the queue now
  uint64_t connects = 0;
  uint64_t losses = 0;  // connections lost
  uint64_t received = 0;
  uint64_t low_dropped = 0;       // low-priority messages (results) with no room in their queue
  uint64_t handler_failures = 0;  // messages whose handling threw; told and dropped
};

struct MqttHandlers {
  std::function<void()> connected;  // after the subscriptions are sent
  std::function<void(const MqttReceived&)> message;
  std::function<void()> tick;                   // about once a second, on the sending thread;
                                                // none: that thread sleeps until there is work
  std::function<void(const std::string&)> log;  // one line about the connection
};

class MqttClient {
 public:
  // `password` empty: none. `will_topic` gets a retained "offline" if the
  // connection ends without a goodbye (the process killed, the network lost).
  MqttClient(const MqttSettings& settings, const std::string& password,
             const std::string& will_topic, MqttHandlers handlers);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Topics to subscribe to on every connect; before start().
  void subscribe_on_connect(const std::string& topic) { subscriptions_.push_back(topic); }
  // Connects in the background, also to a broker that comes up later;
  // throws MqttSettingsError when the TLS settings cannot be used at all.
  void start();
  void publish(MqttMessage message);
  // Sent only when nothing else waits, from a queue of its own (at most
  // LOW_QUEUE_LIMIT): command results never push out a state. False when
  // it was dropped for want of room.
  bool publish_low(MqttMessage message);
  static constexpr std::size_t LOW_QUEUE_LIMIT = 32;
  // Payloads larger than this are handed on without their bytes (`cut`).
  void set_receive_limit(std::size_t bytes) { receive_limit_ = bytes; }
  // A message of the caller's own waiting line dropped for want of room:
  // counted and told as if it had been pushed out of the queue.
  void count_dropped();
  // Ahead of everything waiting (the site's "online" at a connect).
  void publish_first(MqttMessage message);
  // Waits up to `limit` for the queue to empty and the broker to confirm
  // what was handed; true when it did.
  bool flush(std::chrono::milliseconds limit);
  // Disconnects cleanly (no last will) and ends both threads.
  void stop();

  MqttCounters counters() const;
  bool connected() const;
  const MqttSettings& settings() const { return settings_; }

 private:
  static void on_connect(mosquitto*, void*, int, int, const mosquitto_property*);
  static void on_disconnect(mosquitto*, void*, int, const mosquitto_property*);
  static void on_publish(mosquitto*, void*, int, int, const mosquitto_property*);
  static void on_message(mosquitto*, void*, const mosquitto_message*, const mosquitto_property*);
  static void on_log(mosquitto*, void*, int level, const char* text);
  void send_loop();
  void log(const std::string& line) const;

  MqttSettings settings_;
  std::string password_;
  std::string will_topic_;
  MqttHandlers handlers_;
  std::vector<std::string> subscriptions_;
  mosquitto* mosq_ = nullptr;
  std::thread sender_;
  bool loop_started_ = false;  // set by the sending thread once a connection attempt got through

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<MqttMessage> queue_;
  std::deque<MqttMessage> low_queue_;
  std::size_t receive_limit_ = 1u << 20;
  std::set<int> in_flight_;  // message ids handed and not yet confirmed
  std::set<int> early_;      // confirmed before publish() returned their id
  bool connected_ = false;
  bool stopping_ = false;
  bool dropping_ = false;          // a drop has been logged since the queue last had room
  std::string last_library_line_;  // the library's last error, not repeated at each retry
  MqttCounters counters_;
};
