/*
 * Keeps one libmosquitto client connected to the broker and sends queued messages through it.
 * publish, publish_low and publish_first only queue a message and wake the sender thread, which
 * makes the first connection, runs the periodic tick and hands messages over while connected. The
 * library's own thread reports connections, confirmations and incoming messages through static
 * callbacks, which reach the object by the pointer given to mosquitto_new. mutex_ guards the
 * queues, in_flight_ and early_ between these threads. start() begins the work and stop() ends
 * both threads.
 */
#include "mqtt/mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <mutex>

namespace {

// Messages handed to libmosquitto and not yet confirmed; the rest wait in
// our own queue, where the bound and the drop count apply.
constexpr std::size_t IN_FLIGHT_LIMIT = 100;

// mosquitto_lib_init sets up state for the whole process, so it runs a single time however many
// clients start.
void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string error_text(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(mosquitto_strerror(rc)) : mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(const MqttSettings& settings, const std::string& password,
                       const std::string& will_topic, MqttHandlers handlers)
    : settings_(settings),
      password_(password),
      will_topic_(will_topic),
      handlers_(std::move(handlers)) {}

MqttClient::~MqttClient() { stop(); }

void MqttClient::log(const std::string& line) const {
  if (handlers_.log) handlers_.log(line);
}

// Options, callbacks, will, login and TLS are set before the sender thread exists, because that
// thread connects at once with whatever is set by then. A throw leaves no thread running, and
// stop(), which the destructor calls, frees mosq_.
void MqttClient::start() {
  library_init();
  // `true` asks for a clean session: the broker keeps no subscriptions between connections, so
  // on_connect makes them again each time.
  mosq_ = mosquitto_new(settings_.client_id.c_str(), true, this);
  if (!mosq_) throw MqttSettingsError("mqtt: cannot create a client");
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                       settings_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
  mosquitto_connect_v5_callback_set(mosq_, &MqttClient::on_connect);
  mosquitto_disconnect_v5_callback_set(mosq_, &MqttClient::on_disconnect);
  mosquitto_publish_v5_callback_set(mosq_, &MqttClient::on_publish);
  mosquitto_message_v5_callback_set(mosq_, &MqttClient::on_message);
  mosquitto_log_callback_set(mosq_, &MqttClient::on_log);
  // For the library's own reconnects: the delay starts at 1 s and grows to at most 30 s.
  mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
  // The broker publishes this retained "offline" if the connection ends without a proper
  // disconnect; 7 is its length.
  if (!will_topic_.empty()) mosquitto_will_set(mosq_, will_topic_.c_str(), 7, "offline", 1, true);
  if (!settings_.username.empty())
    mosquitto_username_pw_set(mosq_, settings_.username.c_str(),
                              password_.empty() ? nullptr : password_.c_str());
  if (settings_.tls) {
    // Without a CA file the system's certificate directory is used; the library needs one of the
    // two.
    const int rc = mosquitto_tls_set(
        mosq_, settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str(),
        settings_.ca_file.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
      throw MqttSettingsError("mqtt: CA file " + settings_.ca_file + ": " + error_text(rc));
  }
  sender_ = std::thread([this] { send_loop(); });
}

void MqttClient::count_dropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.dropped;
  if (!dropping_) {
    dropping_ = true;
    log("queue full (" + std::to_string(settings_.queue_limit) +
        " messages waiting for the broker): dropping the oldest");
  }
}

void MqttClient::publish(MqttMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // A full queue loses its oldest message, not the new one. `dropping_` keeps the log to one
    // line per spell: with a limit of 1000 it is set at 1000 and reset only when a publish finds
    // fewer than 500 waiting. The log handler runs with mutex_ held here, so it must not call back
    // into this client.
    if (queue_.size() >= settings_.queue_limit) {
      queue_.pop_front();
      ++counters_.dropped;
      if (!dropping_) {
        dropping_ = true;
        log("queue full (" + std::to_string(settings_.queue_limit) +
            " messages waiting for the broker): dropping the oldest");
      }
    } else if (queue_.size() < settings_.queue_limit / 2) {
      dropping_ = false;
    }
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
}

bool MqttClient::publish_low(MqttMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    // Here the new message is refused and the caller told by false, where publish() drops the
    // oldest instead.
    if (low_queue_.size() >= LOW_QUEUE_LIMIT) {
      ++counters_.low_dropped;
      return false;
    }
    low_queue_.push_back(std::move(message));
  }
  wake_.notify_one();
  return true;
}

void MqttClient::publish_first(MqttMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // Even a full queue takes the message: the one at the front gives way, counted but not logged.
    if (queue_.size() >= settings_.queue_limit) {
      queue_.pop_front();
      ++counters_.dropped;
    }
    queue_.push_front(std::move(message));
  }
  wake_.notify_one();
}

// Connects (again and again, with back-off, while the broker cannot be
// reached at all), then hands queued messages to libmosquitto while
// connected, keeping at most IN_FLIGHT_LIMIT unconfirmed. Once a first
// connection attempt got through, libmosquitto's thread reconnects by
// itself. Never holds the mutex while calling the library.
void MqttClient::send_loop() {
  using clock = std::chrono::steady_clock;
  auto next_tick = clock::now() + std::chrono::seconds(1);
  auto next_try = clock::now();
  int backoff_s = 1;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Tried until the library's network thread has started once. The mutex is released around the
    // calls, as the callbacks on that thread take it too.
    if (!loop_started_ && clock::now() >= next_try) {
      lock.unlock();
      const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port,
                                             settings_.keepalive);
      const bool started =
          rc == MOSQ_ERR_SUCCESS && mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
      if (!started) {
        const std::string line = "broker " + settings_.url() + " not reached (" +
                                 (rc == MOSQ_ERR_SUCCESS ? "no network thread" : error_text(rc)) +
                                 "); trying again";
        lock.lock();
        const bool told = last_library_line_ == line;
        last_library_line_ = line;
        lock.unlock();
        if (!told) log(line);
      }
      lock.lock();
      if (started) {
        loop_started_ = true;
      } else {
        next_try = clock::now() + std::chrono::seconds(backoff_s);
        // Repeated failures wait 1, 2, 4, 8, 16, 32 and then 30 s.
        backoff_s = backoff_s < 30 ? backoff_s * 2 : 30;
      }
      continue;
    }
    const bool can_send = connected_ && (!queue_.empty() || !low_queue_.empty()) &&
                          in_flight_.size() < IN_FLIGHT_LIMIT;
    // Without a tick to give, a connected client sleeps until there is work.
    if (!can_send && loop_started_ && !handlers_.tick)
      wake_.wait(lock);
    else if (!can_send)
      wake_.wait_until(lock, loop_started_ ? next_tick : std::min(next_tick, next_try));
    // Checked before sending, so a long queue cannot hold back the tick. The handler runs unlocked
    // and may publish; ticks missed while busy are not made up.
    if (clock::now() >= next_tick) {
      next_tick = clock::now() + std::chrono::seconds(1);
      if (handlers_.tick) {
        lock.unlock();
        try {
          handlers_.tick();
        } catch (...) {  // told, and the next tick tries again
          log("periodic work failed; going on");
        }
        lock.lock();
      }
      continue;
    }
    // The wait may have timed out or ended for no reason, and the connection may have gone
    // meanwhile, so the conditions are checked again before a message is taken.
    if (stopping_ || !connected_ || (queue_.empty() && low_queue_.empty()) ||
        in_flight_.size() >= IN_FLIGHT_LIMIT)
      continue;
    const bool low = queue_.empty();
    std::deque<MqttMessage>& from = low ? low_queue_ : queue_;
    MqttMessage m = std::move(from.front());
    from.pop_front();
    lock.unlock();
    if (m.render) {
      bool made = true;
      try {
        // Runs without the mutex, so a slow render does not block publishers.
        m.payload = m.render();
      } catch (...) {  // nothing crosses the thread: counted as dropped
        made = false;
      }
      // Cleared so that a message put back after a lost connection keeps this payload and is not
      // rendered again.
      m.render = nullptr;
      if (!made) {
        lock.lock();
        ++counters_.dropped;
        continue;
      }
    }
    mosquitto_property* props = nullptr;
    // Correlation data exists only in MQTT 5 and is left out otherwise. The property list remains
    // ours after the publish call, hence the free below.
    if (settings_.protocol == 5 && !m.correlation.empty())
      mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, m.correlation.data(),
                                    static_cast<uint16_t>(m.correlation.size()));
    int mid = 0;
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                             m.payload.data(), 1, m.retain, props);
    mosquitto_property_free_all(&props);
    lock.lock();
    if (rc == MOSQ_ERR_SUCCESS) {
      ++counters_.handed;
      // The confirmation can arrive on the library's thread before this one has the mutex again.
      // on_publish then leaves the id in early_, and finding it here counts the message as
      // confirmed instead of waiting for a confirmation that has already come.
      if (early_.erase(mid))
        ++counters_.confirmed;
      else
        in_flight_.insert(mid);
    } else if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
      (low ? low_queue_ : queue_).push_front(std::move(m));  // sent again once connected
      // Keeps the loop from trying the same message over and over; on_connect sets it again.
      connected_ = false;
    } else {
      ++counters_.dropped;  // the broker or the library refuses it (too large, bad topic)
      lock.unlock();
      log("message on " + m.topic + " not sent: " + error_text(rc));
      lock.lock();
    }
  }
}

// Waits for both queues to empty and handed messages to be confirmed, looking every 5 ms with the
// mutex released so the sender can work. False means the limit passed first. Call it before
// stop(), which leaves queued messages unsent.
bool MqttClient::flush(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!queue_.empty() || !low_queue_.empty() || !in_flight_.empty()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lock.lock();
  }
  return true;
}

// A second call finds nothing left and returns. The mutex is released before the join because the
// sender needs it to finish.
void MqttClient::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !sender_.joinable() && !mosq_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
  if (mosq_) {
    // Disconnecting lets the network thread end, which loop_stop without force waits for; destroy
    // comes last, since that thread uses the client.
    mosquitto_disconnect(mosq_);
    if (loop_started_) mosquitto_loop_stop(mosq_, false);
    loop_started_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

MqttCounters MqttClient::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  MqttCounters c = counters_;
  c.waiting = queue_.size() + low_queue_.size();
  return c;
}

bool MqttClient::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

void MqttClient::on_connect(mosquitto* m, void* self_ptr, int rc, int, const mosquitto_property*) {
  try {  // nothing may leave a callback of libmosquitto's thread
    auto* self = static_cast<MqttClient*>(self_ptr);
    if (rc != 0) {  // told once, not at every retry
      const std::string line = "broker " + self->settings_.url() +
                               " refused the connection: " + mosquitto_connack_string(rc);
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (self->last_library_line_ == line) return;
        self->last_library_line_ = line;
      }
      self->log(line);
      return;
    }
    for (const std::string& t : self->subscriptions_) mosquitto_subscribe(m, nullptr, t.c_str(), 1);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->connected_ = true;
      ++self->counters_.connects;
      // What was handed before the break is resent by libmosquitto or lost;
      // either way it is no longer ours to wait for.
      self->counters_.unconfirmed += self->in_flight_.size();
      self->in_flight_.clear();
      self->early_.clear();
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Forgotten on success, so the same error is told again after a later break.
      self->last_library_line_.clear();
    }
    self->log("connected to " + self->settings_.url());
    try {
      // Called without the mutex and after connected_ is set, so the handler may publish and its
      // messages can go out.
      if (self->handlers_.connected) self->handlers_.connected();
    } catch (...) {
      self->log("work after connecting failed; going on");
    }
    self->wake_.notify_all();
  } catch (...) {
  }
}

void MqttClient::on_disconnect(mosquitto*, void* self_ptr, int rc, const mosquitto_property*) {
  try {  // nothing may leave a callback of libmosquitto's thread
    auto* self = static_cast<MqttClient*>(self_ptr);
    bool was = false;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      was = self->connected_;
      self->connected_ = false;
      // An attempt that never connected, or a disconnect during stop(), is not counted as a loss.
      if (was && !self->stopping_) ++self->counters_.losses;
    }
    if (was && !self->stopping_ && rc != 0)
      self->log("connection to " + self->settings_.url() + " lost; reconnecting");
  } catch (...) {
  }
}

void MqttClient::on_publish(mosquitto*, void* self_ptr, int mid, int, const mosquitto_property*) {
  try {  // nothing may leave a callback of libmosquitto's thread
    auto* self = static_cast<MqttClient*>(self_ptr);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->in_flight_.erase(mid))
      ++self->counters_.confirmed;
    else
      self->early_.insert(mid);
  } catch (...) {
  }
}

// The library's own errors say why a connection fails (a certificate that
// does not verify, a TLS handshake refused); each is told once in a row.
void MqttClient::on_log(mosquitto*, void* self_ptr, int level, const char* text) {
  try {  // nothing may leave a callback of libmosquitto's thread
    auto* self = static_cast<MqttClient*>(self_ptr);
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->last_library_line_ == text) return;
      self->last_library_line_ = text;
    }
    self->log("broker " + self->settings_.url() + ": " + text);
  } catch (...) {
  }
}

// On libmosquitto's thread: whatever the message or the handler does,
// nothing leaves this function, so no message can end the process.
void MqttClient::on_message(mosquitto*, void* self_ptr, const mosquitto_message* msg,
                            const mosquitto_property* props) {
  auto* self = static_cast<MqttClient*>(self_ptr);
  std::string topic;
  try {
    if (!self->handlers_.message || !msg) return;
    MqttReceived r;
    r.topic = msg->topic ? msg->topic : "";
    topic = r.topic;
    r.retained = msg->retain;
    r.size = msg->payload && msg->payloadlen > 0 ? static_cast<std::size_t>(msg->payloadlen) : 0;
    // An oversized payload is not copied; `cut` and the true size let read_inbound refuse it.
    r.cut = r.size > self->receive_limit_;
    if (r.size > 0 && !r.cut) r.payload.assign(static_cast<const char*>(msg->payload), r.size);
    void* data = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
      r.correlation.assign(static_cast<const char*>(data), len);
      // The library allocates this copy and leaves freeing it to the caller.
      free(data);
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->counters_.received;
    }
    // Runs without the mutex, so the handler may publish an answer.
    self->handlers_.message(r);
  } catch (...) {
    try {
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->counters_.handler_failures;
      }
      self->log("message on " + topic.substr(0, 200) + " dropped: its handling failed");
    } catch (...) {
    }
  }
}
