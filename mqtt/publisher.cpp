#include "mqtt/publisher.h"

#include <json/reader.h>

#include <memory>
#include <thread>

#include "mqtt/json_text.h"

namespace {

constexpr std::size_t COMMAND_QUEUE_LIMIT = 16;
// Retained discovery records arrive right after the subscription; this long
// after connecting, an absent record means none was kept.
constexpr std::chrono::milliseconds INDEX_WAIT{1000};

}  // namespace

struct MqttPublisher::Device {
  bool online = false;
  bool link_up = true;
  bool had_cycle = false;
  std::chrono::steady_clock::time_point last_cycle{};
  bool shape_known = false;
  RecordShape shape;
  std::vector<AlarmKind> kinds;
  std::map<std::string, std::string> alarms;  // id -> retained payload
  std::vector<DiscoveryConfig> configs;       // as last announced
  bool announce_due = false;
};

MqttPublisher::MqttPublisher(MqttSettings settings, std::vector<MqttDevice> devices,
                             StateWriter state, MqttControlRunner* runner,
                             std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      devices_(std::move(devices)),
      state_(std::move(state)),
      runner_(runner),
      log_(std::move(log)) {
  if (settings_.site.empty()) settings_.site = host_site_name();
  if (settings_.client_id.empty()) settings_.client_id = "ravo36k-" + settings_.site;
  topics_.prefix = settings_.prefix + "/" + settings_.site;
  topics_.discovery_prefix = settings_.discovery_prefix;
  topics_.site = settings_.site;
  for (const MqttDevice& d : devices_) {
    auto s = std::make_unique<Device>();
    s->kinds = device_alarm_kinds(d);
    state_of_.push_back(std::move(s));
  }
  if (!settings_.discovery) index_settled_ = true;
}

MqttPublisher::~MqttPublisher() {
  if (client_) client_->stop();
}

void MqttPublisher::start() {
  const std::string password =
      settings_.password_file.empty() ? "" : read_password_file(settings_.password_file);
  MqttHandlers h;
  h.connected = [this] { on_connected(); };
  h.message = [this](const MqttReceived& m) { on_message(m); };
  h.tick = [this] { on_tick(); };
  h.log = log_;
  client_ = std::make_unique<MqttClient>(settings_, password, topics_.availability(), h);
  if (settings_.discovery) {
    client_->subscribe_on_connect(topics_.index());
    client_->subscribe_on_connect(topics_.ha_status());
  }
  for (const char* leaf : {"set/time", "set/dc", "remote"})
    client_->subscribe_on_connect(topics_.prefix + "/+/" + leaf);
  client_->start();
}

void MqttPublisher::send(const std::string& topic, const std::string& payload, bool retain,
                         const std::string& correlation) {
  MqttMessage m;
  m.topic = topic;
  m.payload = payload;
  m.retain = retain;
  m.correlation = correlation;
  client_->publish(std::move(m));
}

void MqttPublisher::set_availability(std::size_t i, bool online) {
  Device& d = *state_of_[i];
  if (d.online == online) return;
  d.online = online;
  send(topics_.device(devices_[i].key, "availability"), online ? "online" : "offline", true);
}

void MqttPublisher::set_alarm(std::size_t i, const std::string& id, const std::string& payload) {
  Device& d = *state_of_[i];
  auto it = d.alarms.find(id);
  if (it != d.alarms.end() && it->second == payload) return;
  d.alarms[id] = payload;
  send(topics_.alarm(devices_[i].key, id), payload, true);
}

void MqttPublisher::cycle_completed(const CycleReport& r) {
  if (!client_ || r.device >= devices_.size()) return;
  const std::string state = state_ ? state_(r) : std::string();
  std::lock_guard<std::mutex> lock(mutex_);
  Device& d = *state_of_[r.device];
  const std::string& key = devices_[r.device].key;
  const bool first = !d.had_cycle;
  d.had_cycle = true;
  d.last_cycle = std::chrono::steady_clock::now();
  if (!state.empty()) send(topics_.device(key, "state"), state, false);
  for (const AlarmEvent& e : r.events) {
    const std::string& id = e.report.id2.empty() ? e.report.id1 : e.report.id2;
    bool known = false;
    for (const AlarmKind& k : d.kinds) known = known || k.id == id;
    if (!known) {
      d.kinds.push_back({id, e.report.alarm_text});
      d.announce_due = true;
    }
    Json::Value a(Json::objectValue);
    a["state"] = e.start ? "ON" : "OFF";
    a["id"] = id;
    a["level"] = e.report.level;
    a["text"] = e.report.alarm_text;
    a["value"] = e.report.value_text;
    set_alarm(r.device, id, json_text(a));
    Json::Value ev = a;
    ev.removeMember("state");
    ev["event"] = e.start ? "alarm start" : "alarm end";
    ev["cycle"] = static_cast<Json::UInt64>(r.cycle);
    send(topics_.device(key, "event"), json_text(ev), false);
  }
  if (first) {
    for (const AlarmKind& k : d.kinds) {
      if (d.alarms.count(k.id)) continue;
      Json::Value a(Json::objectValue);
      a["state"] = "OFF";
      a["id"] = k.id;
      a["text"] = k.text;
      set_alarm(r.device, k.id, json_text(a));
    }
  }
  if (d.link_up) set_availability(r.device, true);
  RecordShape shape;
  if (record_shape(r.record, shape) && (!d.shape_known || shape != d.shape)) {
    d.shape = shape;
    d.shape_known = true;
    d.announce_due = true;
  }
  if (d.announce_due && index_settled_) announce(r.device);
}

void MqttPublisher::link_changed(std::size_t device, bool up) {
  if (!client_ || device >= devices_.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Device& d = *state_of_[device];
  d.link_up = up;
  Json::Value ev(Json::objectValue);
  ev["event"] = up ? "link up" : "link down";
  send(topics_.device(devices_[device].key, "event"), json_text(ev), false);
  if (!up) set_availability(device, false);
}

// With the mutex held.
void MqttPublisher::announce(std::size_t i) {
  Device& d = *state_of_[i];
  d.announce_due = false;
  if (!settings_.discovery || !d.shape_known) return;
  const std::vector<DiscoveryConfig> now =
      discovery_configs(topics_, devices_[i], d.shape, d.kinds);
  std::set<std::string> keep;
  for (const DiscoveryConfig& c : now) keep.insert(c.topic);
  std::set<std::string> gone;
  for (const DiscoveryConfig& c : d.configs)
    if (!keep.count(c.topic)) gone.insert(c.topic);
  auto old = old_index_.find(devices_[i].key);
  if (old != old_index_.end()) {
    for (const std::string& t : old->second)
      if (!keep.count(t) && t.rfind(topics_.discovery_prefix + "/", 0) == 0) gone.insert(t);
    old_index_.erase(old);
  }
  for (const std::string& t : gone) send(t, "", true);  // an empty retained message clears it
  for (const DiscoveryConfig& c : now) send(c.topic, c.payload, true);
  d.configs = now;
  publish_index();
}

// The retained record of what this site announced: every retained topic of
// each device, so that a device removed from the configuration is cleared
// at the next start.
void MqttPublisher::publish_index() {
  Json::Value index(Json::objectValue);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    std::set<std::string> topics;
    for (const DiscoveryConfig& c : d.configs) topics.insert(c.topic);
    topics.insert(topics_.device(devices_[i].key, "availability"));
    for (const auto& a : d.alarms) topics.insert(topics_.alarm(devices_[i].key, a.first));
    auto old = old_index_.find(devices_[i].key);
    if (old != old_index_.end())  // not announced yet: kept for clearing later
      topics.insert(old->second.begin(), old->second.end());
    Json::Value list(Json::arrayValue);
    for (const std::string& t : topics) list.append(t);
    index[devices_[i].key] = list;
  }
  send(topics_.index(), json_text(index), true);
}

void MqttPublisher::take_index(const std::string& payload) {
  Json::Value index;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errors;
  if (payload.empty() ||
      !reader->parse(payload.data(), payload.data() + payload.size(), &index, &errors) ||
      !index.isObject())
    return;
  std::set<std::string> configured;
  for (const MqttDevice& d : devices_) configured.insert(d.key);
  for (const std::string& key : index.getMemberNames()) {
    const Json::Value& list = index[key];
    if (!list.isArray()) continue;
    std::set<std::string> topics;
    for (const Json::Value& t : list)
      if (t.isString() && (t.asString().rfind(topics_.discovery_prefix + "/", 0) == 0 ||
                           t.asString().rfind(topics_.prefix + "/" + key + "/", 0) == 0))
        topics.insert(t.asString());
    if (!configured.count(key)) {
      for (const std::string& t : topics) send(t, "", true);
      if (!topics.empty())
        log_("device " + key + " is no longer configured: cleared its " +
             std::to_string(topics.size()) + " retained topics");
      continue;
    }
    // Ours from this run are not to be cleared.
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (devices_[i].key == key)
        for (const DiscoveryConfig& c : state_of_[i]->configs) topics.erase(c.topic);
    if (!topics.empty()) old_index_[key].insert(topics.begin(), topics.end());
  }
}

void MqttPublisher::settle_index() {
  if (index_settled_) return;
  index_settled_ = true;
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (state_of_[i]->announce_due) announce(i);
  publish_index();
}

void MqttPublisher::on_connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_at_ = std::chrono::steady_clock::now();
  const bool again = ever_connected_;
  ever_connected_ = true;
  MqttMessage online;
  online.topic = topics_.availability();
  online.payload = "online";
  online.retain = true;
  client_->publish_first(std::move(online));  // before what waited while away
  if (!again) return;
  // A broker that restarted without its store has lost the retained state:
  // give it again, after whatever waited in the queue.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    const std::string& key = devices_[i].key;
    send(topics_.device(key, "availability"), d.online ? "online" : "offline", true);
    for (const auto& a : d.alarms) send(topics_.alarm(key, a.first), a.second, true);
    for (const DiscoveryConfig& c : d.configs) send(c.topic, c.payload, true);
  }
  if (index_settled_ && settings_.discovery) publish_index();
}

void MqttPublisher::on_tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!index_settled_ && ever_connected_ && now - connected_at_ >= INDEX_WAIT) settle_index();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    if (d.online && d.had_cycle && now - d.last_cycle > stale_after_) set_availability(i, false);
  }
}

void MqttPublisher::on_message(const MqttReceived& m) {
  if (m.topic == topics_.index()) {
    std::lock_guard<std::mutex> lock(mutex_);
    take_index(m.payload);
    settle_index();
    return;
  }
  if (m.topic == topics_.ha_status()) {
    if (m.payload != "online") return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i)
      for (const DiscoveryConfig& c : state_of_[i]->configs) send(c.topic, c.payload, true);
    return;
  }
  const std::string head = topics_.prefix + "/";
  if (m.topic.rfind(head, 0) != 0) return;
  const std::string rest = m.topic.substr(head.size());
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    for (MqttCommandKind kind :
         {MqttCommandKind::set_time, MqttCommandKind::set_dc, MqttCommandKind::remote}) {
      if (rest != devices_[i].key + "/" + command_leaf(kind)) continue;
      MqttCommand c;
      c.device = i;
      c.correlation_data = m.correlation;
      std::string why;
      const bool ok = parse_command(kind, m.payload, c, why);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!settings_.commands || !runner_) {
        answer(c, {"refused", -1, "",
                   "commands over MQTT are off; enable them with \"commands\": true in the "
                   "\"mqtt\" section or --mqtt-commands"});
      } else if (!ok) {
        answer(c, {"malformed", -1, "", why + "; nothing was sent"});
      } else if (commands_.size() >= COMMAND_QUEUE_LIMIT) {
        answer(c, {"busy", -1, "",
                   std::to_string(COMMAND_QUEUE_LIMIT) +
                       " commands are already waiting; nothing was sent"});
      } else {
        commands_.push_back(std::move(c));
        if (command_wake_) command_wake_();
      }
      return;
    }
  }
}

// With the mutex held.
void MqttPublisher::answer(const MqttCommand& c, const MqttControlAnswer& a) {
  send(topics_.device(devices_[c.device].key, "result"), result_payload(c.kind, c, a), false,
       c.correlation_data);
}

void MqttPublisher::set_command_wake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_wake_ = std::move(wake);
}

void MqttPublisher::run_commands() {
  for (;;) {
    MqttCommand c;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (command_running_ || commands_.empty() || !runner_) return;
      c = std::move(commands_.front());
      commands_.pop_front();
      command_running_ = true;
    }
    runner_->run(c, [this, c](const MqttControlAnswer& a) {
      std::lock_guard<std::mutex> lock(mutex_);
      answer(c, a);
      command_running_ = false;
      if (!commands_.empty() && command_wake_) command_wake_();
    });
  }
}

void MqttPublisher::finish(std::chrono::milliseconds limit) {
  if (!client_) return;
  // A short run may end before the broker took the connection, or before the
  // retained record of the last run came: wait for both (or for the record's
  // absence) within the limit, so the devices are announced and the removed
  // ones cleared.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index_settled_) break;
    const auto now = std::chrono::steady_clock::now();
    if (ever_connected_ && (now - connected_at_ >= INDEX_WAIT || now >= until)) {
      settle_index();
      break;
    }
    if (now >= until) break;  // never connected: nothing to settle against
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i) set_availability(i, false);
    // Devices that never came online say so too.
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (!state_of_[i]->had_cycle)
        send(topics_.device(devices_[i].key, "availability"), "offline", true);
    send(topics_.availability(), "offline", true);
  }
  client_->flush(limit);
  client_->stop();
}

MqttCounters MqttPublisher::counters() const {
  return client_ ? client_->counters() : MqttCounters{};
}

std::string MqttPublisher::summary() const {
  const MqttCounters c = counters();
  std::string s = "mqtt " + settings_.url() + ": " + std::to_string(c.confirmed) +
                  " messages confirmed by the broker, " + std::to_string(c.dropped) +
                  " dropped from a full queue";
  if (c.unconfirmed)
    s += ", " + std::to_string(c.unconfirmed) + " unconfirmed at a lost connection";
  if (c.waiting) s += ", " + std::to_string(c.waiting) + " never sent";
  if (c.losses) s += ", connection lost " + std::to_string(c.losses) + " times";
  return s;
}
