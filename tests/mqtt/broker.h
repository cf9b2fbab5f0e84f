// A real mosquitto broker for the tests, on 127.0.0.1 and a free port, with
// its own configuration and store in a temporary folder; and a subscriber
// of the test's own (libmosquitto) that keeps every message it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

class TestBroker {
 public:
  // Empty `why_not()` when it runs; `extra` are further lines of its configuration.
  explicit TestBroker(const std::string& extra = "");
  const std::string& dir() const { return dir_; }
  ~TestBroker();
  void stop();   // SIGTERM, then waits
  bool start();  // again, on the same port, with the same store
  int port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string dir_;
  int port_ = 0;
  int pid_ = -1;
  std::string why_not_;
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::string correlation;
  std::chrono::steady_clock::time_point at;
};

class TestSubscriber {
 public:
  // A persistent session (QoS 1) under `client_id`, so that what is
  // published while it is away reaches it once it is back.
  TestSubscriber(int port, const std::string& topic, const std::string& client_id = "",
                 const std::string& user = "", const std::string& password = "");
  ~TestSubscriber();
  bool wait_connected(std::chrono::milliseconds limit);
  // Waits until `done(messages)` holds; true when it did in time.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                std::chrono::milliseconds limit);
  std::vector<Received> messages() const;
  std::vector<Received> on(const std::string& topic) const;
  // Publishes with QoS 1, with MQTT 5 correlation data when given.
  void publish(const std::string& topic, const std::string& payload,
               const std::string& correlation = "", bool retain = false);

 private:
  static void on_connect(mosquitto*, void*, int, int, const struct mqtt5__property*);
  static void on_message(mosquitto*, void*, const struct mosquitto_message*,
                         const struct mqtt5__property*);
  mosquitto* mosq_ = nullptr;
  std::string topic_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> messages_;
  bool connected_ = false;
};
