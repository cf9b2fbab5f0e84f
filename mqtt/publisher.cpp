/*
 * Turns completed cycles, link changes and broker messages into MQTT topics, and runs the broker's
 * commands one at a time. The runtime's callbacks, the client's handlers and the ticks meet at
 * `mutex_`, which guards the device states, the held messages, the counts and the command queue.
 * With discovery on, send() parks messages in `held_` until settle_index() has announced the
 * devices, while out() bypasses that wait. A command goes from handle() to `commands_`, is started
 * by run_commands() and reported by answer(). start() must come before the first cycle, since
 * cycles and link changes without a client are ignored; finish() comes last.
 */
#include "mqtt/publisher.h"

#include <ctime>
#include <memory>
#include <thread>

#include "mqtt/json_text.h"
#include "site/ha_slug.h"

namespace {

// Counts waiting commands only: the running one has already left the queue, so 17 can be accepted
// and unfinished at once.
constexpr std::size_t COMMAND_QUEUE_LIMIT = 16;
// Retained discovery records arrive right after the subscription; this long
// after connecting, an absent record means none was kept.
constexpr std::chrono::milliseconds INDEX_WAIT{1000};
// Refusals are told in a few lines per minute; the rest are counted.
constexpr std::chrono::seconds LOG_WINDOW{60};
constexpr unsigned LOG_LINES_PER_WINDOW = 10;
// The retained status follows the counts at most this often.
constexpr std::chrono::seconds STATUS_EVERY{10};
// Requests inside this interval collapse into one. If configurations went out at 0 s and "online"
// comes at 3 s and 5 s, they go out once more, at the first tick from 10 s on.
constexpr std::chrono::seconds REANNOUNCE_EVERY{10};

}  // namespace

// What was last told about one device, so that repeats are suppressed and a reconnect can tell it
// all again. Guarded by `mutex_`.
struct MqttPublisher::Device {
  // Starts false without having been published, so set_availability(i, false) sends nothing for a
  // device that never came online; finish() covers that case itself.
  bool online = false;
  // Starts true, so a device whose link never reports a change still comes online with its first
  // cycle.
  bool link_up = true;
  bool had_cycle = false;
  std::chrono::steady_clock::time_point last_cycle{};
  bool shape_known = false;
  RecordShape shape;
  // Begins with the kinds known for the device and grows when a cycle reports an unknown id.
  std::vector<AlarmKind> kinds;
  std::map<std::string, std::string> alarms;  // id -> retained payload
  std::vector<DiscoveryConfig> configs;       // as last announced
  // Stays set while the index is unsettled; settle_index() then makes the announcement.
  bool announce_due = false;
  // Tells "never published" from "published as never_answered". Without it the initial health
  // would look like a repeat and not be sent.
  bool health_told = false;
  Health health = Health::never_answered;  // as last published
};

// Sends nothing yet. The order matters: the client id and topic prefix need the slug, and
// `inbound_` takes `topics_` only once it is complete.
MqttPublisher::MqttPublisher(MqttSettings settings, std::vector<MqttDevice> devices,
                             StateWriter state, MqttControlRunner* runner,
                             std::function<void(const std::string&)> log)
    : settings_(std::move(settings)),
      devices_(std::move(devices)),
      state_(std::move(state)),
      runner_(runner),
      log_(std::move(log)) {
  if (settings_.site.empty()) settings_.site = host_site_name();
  topics_.site_slug = ha_slug(settings_.site);
  // An empty slug would leave an empty topic level after the prefix, as in "ravo36k/".
  if (topics_.site_slug.empty())
    throw MqttSettingsError("site " + one_line_text(settings_.site) +
                            ": no letter or digit to name its topics by; give it a name with "
                            "Latin letters or digits");
  if (settings_.client_id.empty()) settings_.client_id = "ravo36k-" + topics_.site_slug;
  // From here on the prefix includes the site: "ravo36k" and slug "plant1" give "ravo36k/plant1".
  topics_.prefix = settings_.prefix + "/" + topics_.site_slug;
  topics_.discovery_prefix = settings_.discovery_prefix;
  topics_.site = settings_.site;
  // `devices_`, `state_of_` and the lists in `inbound_` share one index, by which a command names
  // its device. They must stay in the same order and length.
  for (const MqttDevice& d : devices_) {
    auto s = std::make_unique<Device>();
    s->kinds = device_alarm_kinds(d);
    state_of_.push_back(std::move(s));
    inbound_.device_keys.push_back(d.key());
    inbound_.ranges.push_back(d.set_ranges);
  }
  inbound_.topics = topics_;
  inbound_.discovery = settings_.discovery;
  // Both are needed: without a runner run_commands() returns at once, and accepted commands would
  // wait forever.
  inbound_.commands = settings_.commands && runner_;
  inbound_.payload_limit = settings_.payload_limit;
  inbound_.time_window_s = settings_.time_window;
  // The bucket starts full: with a rate of 5, five refusals can be answered at once right after
  // the start.
  result_tokens_ = settings_.result_rate;
  tokens_at_ = log_window_ = std::chrono::steady_clock::now();
  // Without discovery the index is not subscribed to, so there is nothing to wait for and send()
  // never holds messages back.
  if (!settings_.discovery) index_settled_ = true;
}

// Members are destroyed in reverse order of declaration, so `mutex_` and the device states would
// go before `client_`, whose handlers use them. The client is therefore stopped first.
MqttPublisher::~MqttPublisher() {
  if (client_) client_->stop();
}

// An unreadable password file throws before the client exists, so nothing has been started by
// then.
void MqttPublisher::start() {
  const std::string password =
      settings_.password_file.empty() ? "" : read_password_file(settings_.password_file);
  MqttHandlers h;
  h.connected = [this] { on_connected(); };
  h.message = [this](const MqttReceived& m) { on_message(m); };
  // Choosing outside ticks after this point has no effect on the handler; tick_from_outside() must
  // come earlier.
  if (!outside_ticks_) h.tick = [this] { on_tick(); };
  h.log = log_;
  client_ = std::make_unique<MqttClient>(settings_, password, topics_.availability(), h);
  // One limit covers every topic, so with discovery on it must also admit the index record, which
  // may be larger than a command. The tighter command limit reaches read_inbound() through
  // `inbound_`.
  client_->set_receive_limit(settings_.discovery
                                 ? std::max(settings_.payload_limit, INDEX_PAYLOAD_LIMIT)
                                 : settings_.payload_limit);
  if (settings_.discovery) {
    client_->subscribe_on_connect(topics_.index());
    client_->subscribe_on_connect(topics_.ha_status());
  }
  // Commands off: their topics are not even subscribed to.
  if (inbound_.commands)
    for (const char* leaf : {"set/time", "set/dc", "remote"})
      client_->subscribe_on_connect(topics_.prefix + "/+/" + leaf);
  {
    // Every device is "never answered" until its first cycle.
    std::lock_guard<std::mutex> lock(mutex_);
    // With discovery on, these first health messages wait in `held_` until the index is settled.
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < devices_.size(); ++i) update_health(i, now);
  }
  // Comes last, so that the subscriptions and the initial health are in place before a handler can
  // run.
  client_->start();
}

// Used directly for what must not wait for the index: configurations, the index itself, clearing
// messages, capabilities and status.
void MqttPublisher::out(MqttMessage m) {
  if (client_) client_->publish(std::move(m));
}

void MqttPublisher::send(const std::string& topic, const std::string& payload, bool retain,
                         const std::string& correlation, std::function<std::string()> render) {
  // Call with the mutex held: this reads `index_settled_` and changes `held_`. A `render` function
  // is stored along with the message, not called here.
  MqttMessage m;
  m.topic = topic;
  m.payload = payload;
  m.retain = retain;
  m.correlation = correlation;
  m.render = std::move(render);
  if (holding()) {
    // With a limit of 1000 the 1001st held message pushes out the first. The loss is added to the
    // client's count, so summary() reports it with the others.
    if (held_.size() >= settings_.queue_limit) {
      held_.pop_front();
      if (client_) client_->count_dropped();
    }
    held_.push_back(std::move(m));
    return;
  }
  out(std::move(m));
}

// With the mutex held. Publishes changes only; the remembered value also serves on_connected(),
// which repeats it after a reconnect.
void MqttPublisher::set_availability(std::size_t i, bool online) {
  Device& d = *state_of_[i];
  if (d.online == online) return;
  d.online = online;
  send(topics_.device(devices_[i].key(), "availability"), online ? "online" : "offline", true);
}

// With the mutex held: the health every view gives, judged by this
// publisher's own clock and freshness limit.
Health MqttPublisher::health_of(std::size_t i, std::chrono::steady_clock::time_point now) const {
  // The order of the tests decides. A link lost before the first cycle still reads never_answered,
  // and a lost link hides stale data. An age of exactly the limit, 60 s by default, is still ok.
  const Device& d = *state_of_[i];
  if (!d.had_cycle) return Health::never_answered;
  if (!d.link_up) return Health::link_down;
  if (now - d.last_cycle > stale_after_) return Health::stale;
  return Health::ok;
}

// With the mutex held: the retained health topic follows every change.
void MqttPublisher::update_health(std::size_t i, std::chrono::steady_clock::time_point now) {
  Device& d = *state_of_[i];
  const Health h = health_of(i, now);
  if (d.health_told && d.health == h) return;
  d.health_told = true;
  d.health = h;
  send(topics_.device(devices_[i].key(), "health"), health_name(h), true);
}

// With the mutex held. The whole payload is compared, so an alarm that stays "ON" with a new level
// or value is published again.
void MqttPublisher::set_alarm(std::size_t i, const std::string& id, const std::string& payload) {
  Device& d = *state_of_[i];
  auto it = d.alarms.find(id);
  if (it != d.alarms.end() && it->second == payload) return;
  d.alarms[id] = payload;
  send(topics_.alarm(devices_[i].key(), id), payload, true);
}

// Publishes in a fixed order: availability, health, state, alarms, and discovery last, once both
// alarm kinds and record shape are up to date. One cycle thus announces a device at most once.
void MqttPublisher::cycle_completed(const CycleReport& r) {
  if (!client_ || r.device >= devices_.size()) return;
  // The writer runs before the lock is taken, so it does not hold up the client's handlers. The
  // function it returns is called later and must not rely on the reference `r`.
  std::function<std::string()> state = state_ ? state_(r) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  Device& d = *state_of_[r.device];
  const std::string& key = devices_[r.device].key();
  // Read before `had_cycle` is set, or the alarms' initial "OFF" below would never be sent.
  const bool first = !d.had_cycle;
  d.had_cycle = true;
  d.last_cycle = std::chrono::steady_clock::now();
  if (d.link_up) set_availability(r.device, true);  // online before its first state
  update_health(r.device, d.last_cycle);
  // The payload is left empty; `render` supplies the text when the message is sent.
  if (state)
    send(topics_.device(key, "state"), std::string(), false, std::string(), std::move(state));
  for (const AlarmEvent& e : r.events) {
    // This id becomes the alarm's topic and its key in `alarms`, so a start and its end must yield
    // the same one.
    const std::string& id = e.report.id2.empty() ? e.report.id1 : e.report.id2;
    bool known = false;
    for (const AlarmKind& k : d.kinds) known = known || k.id == id;
    // An alarm not listed for the device gets a kind of its own and a new announcement, so that
    // discovery learns of it too.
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
    // The event carries the same members but is not retained: it tells what happened once, while
    // the alarm topic keeps the present state.
    Json::Value ev = a;
    ev.removeMember("state");
    ev["event"] = e.start ? "alarm start" : "alarm end";
    ev["cycle"] = static_cast<Json::UInt64>(r.cycle);
    send(topics_.device(key, "event"), json_text(ev), false);
  }
  if (first) {
    // Gives each known alarm a retained value from the first cycle on. Alarms already reported in
    // this cycle are skipped, or a fresh "ON" would be overwritten by "OFF".
    for (const AlarmKind& k : d.kinds) {
      if (d.alarms.count(k.id)) continue;
      Json::Value a(Json::objectValue);
      a["state"] = "OFF";
      a["id"] = k.id;
      a["text"] = k.text;
      set_alarm(r.device, k.id, json_text(a));
    }
  }
  RecordShape shape;
  // A record that yields no shape leaves the previous one in force; only a first or a changed
  // shape calls for an announcement.
  if (record_shape(r.record, shape) && (!d.shape_known || shape != d.shape)) {
    d.shape = shape;
    d.shape_known = true;
    d.announce_due = true;
  }
  if (d.announce_due && index_settled_) announce(r.device);
}

// A lost link takes the device offline at once, but a restored one does not bring it back: that
// waits for the next completed cycle, so "online" comes with data.
void MqttPublisher::link_changed(std::size_t device, bool up) {
  if (!client_ || device >= devices_.size()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Device& d = *state_of_[device];
  d.link_up = up;
  Json::Value ev(Json::objectValue);
  ev["event"] = up ? "link up" : "link down";
  send(topics_.device(devices_[device].key(), "event"), json_text(ev), false);
  if (!up) set_availability(device, false);
  update_health(device, std::chrono::steady_clock::now());
}

// With the mutex held.
void MqttPublisher::announce(std::size_t i) {
  Device& d = *state_of_[i];
  // Clearing the flag before the check loses nothing: the first known shape sets it again in
  // cycle_completed().
  d.announce_due = false;
  if (!settings_.discovery || !d.shape_known) return;
  // The limit is rounded up to whole seconds: 60000 ms gives 60, 1500 ms gives 2 and 250 ms gives
  // 1, never 0 for a positive limit.
  const std::vector<DiscoveryConfig> now =
      discovery_configs(topics_, devices_[i], d.shape, d.kinds,
                        static_cast<int>((stale_after_.count() + 999) / 1000));
  std::set<std::string> keep;
  for (const DiscoveryConfig& c : now) keep.insert(c.topic);
  // Collects the configurations that no longer apply, from this run's last announcement and from
  // an earlier run's record.
  std::set<std::string> gone;
  for (const DiscoveryConfig& c : d.configs)
    if (!keep.count(c.topic)) gone.insert(c.topic);
  auto old = old_index_.find(devices_[i].key());
  // The old record also lists availability, health and alarm topics, which are still in use; the
  // prefix test limits the clearing to configurations.
  if (old != old_index_.end()) {
    for (const std::string& t : old->second)
      if (!keep.count(t) && t.rfind(topics_.discovery_prefix + "/", 0) == 0) gone.insert(t);
    // Erased before publish_index(), which would otherwise write the cleared topics into the new
    // record.
    old_index_.erase(old);
  }
  // Configurations go out at once, ahead of what is held for them.
  for (const std::string& t : gone) out({t, "", true, "", nullptr});  // an empty one clears it
  for (const DiscoveryConfig& c : now) out({c.topic, c.payload, true, "", nullptr});
  // Must precede publish_index(), which lists the topics from `configs`.
  d.configs = now;
  publish_index();
}

// The retained record of what this site announced: every retained topic of
// each device, so that a device removed from the configuration is cleared
// at the next start.
void MqttPublisher::publish_index() {
  // The record is rebuilt whole each time, so it must name every configured device, even one not
  // announced yet.
  Json::Value index(Json::objectValue);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    std::set<std::string> topics;
    for (const DiscoveryConfig& c : d.configs) topics.insert(c.topic);
    topics.insert(topics_.device(devices_[i].key(), "availability"));
    topics.insert(topics_.device(devices_[i].key(), "health"));
    for (const auto& a : d.alarms) topics.insert(topics_.alarm(devices_[i].key(), a.first));
    auto old = old_index_.find(devices_[i].key());
    if (old != old_index_.end())  // not announced yet: kept for clearing later
      topics.insert(old->second.begin(), old->second.end());
    Json::Value list(Json::arrayValue);
    for (const std::string& t : topics) list.append(t);
    index[devices_[i].key()] = list;
  }
  out({topics_.index(), json_text(index), true, "", nullptr});
}

// With the mutex held. Topics of devices no longer configured are cleared at once; those of
// configured devices go to `old_index_` until announce() can compare them with the new set.
void MqttPublisher::take_index(const Json::Value& index) {
  std::set<std::string> configured;
  for (const MqttDevice& d : devices_) configured.insert(d.key());
  for (const std::string& key : index.getMemberNames()) {
    const Json::Value& list = index[key];
    if (!list.isArray()) continue;
    std::set<std::string> topics;
    // Clearing erases a retained message, so only topics under the discovery prefix or this
    // device's own are accepted from the record. The closing "/" keeps "homeassistant2/x" from
    // matching "homeassistant".
    for (const Json::Value& t : list)
      if (t.isString() && (t.asString().rfind(topics_.discovery_prefix + "/", 0) == 0 ||
                           t.asString().rfind(topics_.prefix + "/" + key + "/", 0) == 0))
        topics.insert(t.asString());
    if (!configured.count(key)) {
      for (const std::string& t : topics) out({t, "", true, "", nullptr});
      if (!topics.empty())
        log_("device " + key + " is no longer configured: cleared its " +
             std::to_string(topics.size()) + " retained topics");
      continue;
    }
    // Ours from this run are not to be cleared.
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (devices_[i].key() == key)
        for (const DiscoveryConfig& c : state_of_[i]->configs) topics.erase(c.topic);
    if (!topics.empty()) old_index_[key].insert(topics.begin(), topics.end());
  }
}

// Every configuration, then the record, then what the cycles published meanwhile.
void MqttPublisher::settle_index() {
  // Can be reached from a record, an unreadable record, the timeout or finish(); only the first
  // one counts.
  if (index_settled_) return;
  index_settled_ = true;
  // Devices without a known shape are not due yet; cycle_completed() announces them later.
  for (std::size_t i = 0; i < devices_.size(); ++i)
    if (state_of_[i]->announce_due) announce(i);
  publish_index();
  // The mutex is held throughout, so no newer message can overtake the held ones.
  for (MqttMessage& m : held_) out(std::move(m));
  held_.clear();
}

void MqttPublisher::on_connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each connection restarts INDEX_WAIT, as the record can only come after the subscription made
  // on it.
  connected_at_ = std::chrono::steady_clock::now();
  const bool again = ever_connected_;
  ever_connected_ = true;
  MqttMessage online;
  online.topic = topics_.availability();
  online.payload = "online";
  online.retain = true;
  client_->publish_first(std::move(online));  // before what waited while away
  // How an operator sees what the site takes: commands on or off, the limits.
  Json::Value caps(Json::objectValue);
  caps["commands"] = inbound_.commands;
  caps["payload_limit"] = static_cast<Json::UInt64>(settings_.payload_limit);
  caps["result_rate"] = settings_.result_rate;
  caps["time_window"] = static_cast<Json::Int64>(settings_.time_window);
  caps["version"] = RAVO_VERSION;
  out({topics_.capabilities(), json_text(caps), true, "", nullptr});
  status_due_ = true;
  // After the first connection nothing needs repeating: what was published so far is still in
  // `held_` or in the client's queue.
  if (!again) return;
  // A broker that restarted without its store has lost the retained state:
  // give it again, after whatever waited in the queue.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    const std::string& key = devices_[i].key();
    for (const DiscoveryConfig& c : d.configs) out({c.topic, c.payload, true, "", nullptr});
    send(topics_.device(key, "availability"), d.online ? "online" : "offline", true);
    for (const auto& a : d.alarms) send(topics_.alarm(key, a.first), a.second, true);
    if (d.health_told) send(topics_.device(key, "health"), health_name(d.health), true);
  }
  // Not before the index is settled: the new record would replace the earlier run's before it was
  // read, and its removed devices would stay uncleared.
  if (index_settled_ && settings_.discovery) publish_index();
}

void MqttPublisher::on_tick() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Connected at 0 s with no record by 1 s: the first tick from then on goes ahead without one.
  if (!index_settled_ && ever_connected_ && now - connected_at_ >= INDEX_WAIT) settle_index();
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const Device& d = *state_of_[i];
    // Catches a device that stops completing cycles although no lost link was reported.
    if (d.online && d.had_cycle && now - d.last_cycle > stale_after_) set_availability(i, false);
    update_health(i, now);
  }
  if (reannounce_due_ && now - reannounced_at_ >= REANNOUNCE_EVERY) reannounce();
  // The count of unlogged refusals is told by the first tick after the window ends, so a window
  // can run slightly over a minute.
  if (now - log_window_ >= LOG_WINDOW) {
    if (unlogged_)
      log_(std::to_string(unlogged_) + " more messages from the broker refused in the last " +
           std::to_string(LOG_WINDOW.count()) + " s; the counts are on " + topics_.status());
    unlogged_ = 0;
    logged_in_window_ = 0;
    log_window_ = now;
  }
  if (status_due_ && now - status_at_ >= STATUS_EVERY) publish_status();
}

// The listener is called at once with the counts so far, and here as in publish_status() with the
// mutex held. It must not call refused() or summary(), which would lock it again.
void MqttPublisher::set_refused_listener(
    std::function<void(const std::map<std::string, uint64_t>&)> f) {
  std::lock_guard<std::mutex> lock(mutex_);
  refused_listener_ = std::move(f);
  if (refused_listener_) refused_listener_(refused_);
}

// With the mutex held.
void MqttPublisher::publish_status() {
  status_due_ = false;
  status_at_ = std::chrono::steady_clock::now();
  // Comes before the client check, so the metrics get their counts even when nothing can be
  // published.
  if (refused_listener_) refused_listener_(refused_);
  if (!client_) return;
  Json::Value st(Json::objectValue);
  Json::Value by(Json::objectValue);
  // Dropped results are not refused messages, so they get a member of their own.
  for (const auto& r : refused_)
    if (r.first != "results_dropped") by[r.first] = static_cast<Json::UInt64>(r.second);
  st["messages_refused"] = by;
  const auto dropped = refused_.find("results_dropped");
  st["results_dropped"] =
      static_cast<Json::UInt64>(dropped == refused_.end() ? 0 : dropped->second);
  if (has_history_) {
    Json::Value h(Json::objectValue);
    h["writing"] = history_writing_;
    h["stored"] = static_cast<Json::UInt64>(history_stored_);
    h["lost"] = static_cast<Json::UInt64>(history_lost_);
    st["history"] = h;
  }
  out({topics_.status(), json_text(st), true, "", nullptr});
}

// The figures replace the earlier ones, so the caller passes running totals, not increments.
void MqttPublisher::history_changed(bool writing, uint64_t stored, uint64_t lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  has_history_ = true;
  history_writing_ = writing;
  history_stored_ = stored;
  history_lost_ = lost;
  status_due_ = true;  // out with the next status, at most every 10 s
}

// With the mutex held.
void MqttPublisher::reannounce() {
  // Repeats the configurations as last announced, without rebuilding them; a device not announced
  // yet has none to send.
  reannounce_due_ = false;
  reannounced_at_ = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < devices_.size(); ++i)
    for (const DiscoveryConfig& c : state_of_[i]->configs)
      out({c.topic, c.payload, true, "", nullptr});
}

// On libmosquitto's thread: nothing that arrives may end or stall the
// process, so everything is caught, told and counted.
void MqttPublisher::on_message(const MqttReceived& m) {
  try {
    handle(m);
  } catch (...) {
    try {
      Inbound in;
      in.reason = "internal";
      in.why = "its handling failed";
      // The exception has already released handle()'s lock, so taking the mutex again here cannot
      // deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      refuse(m, in);
    } catch (...) {
    }
  }
}

void MqttPublisher::handle(const MqttReceived& m) {
  // Parsing happens before the lock, so a long message does not hold up the poll loop. That works
  // because `inbound_` is not changed after construction.
  const Inbound in = read_inbound(inbound_, m, std::time(nullptr));
  std::lock_guard<std::mutex> lock(mutex_);
  switch (in.kind) {
    case Inbound::Kind::ignored:
      return;
    case Inbound::Kind::index:
      // The order matters: announce(), called while settling, needs the old topics to know which
      // ones to clear.
      take_index(in.index);
      settle_index();
      return;
    case Inbound::Kind::ha_online:
      reannounce_due_ = true;
      if (std::chrono::steady_clock::now() - reannounced_at_ >= REANNOUNCE_EVERY) reannounce();
      return;
    case Inbound::Kind::refused:
      refuse(m, in);
      // A record that cannot be read is as good as none: ours overwrites it.
      if (m.topic == topics_.index()) settle_index();
      return;
    case Inbound::Kind::command:
      // With 16 waiting, the next command is answered "busy". That counts as a refusal for
      // answer(), so the result rate applies to it.
      if (commands_.size() >= COMMAND_QUEUE_LIMIT)
        answer(in.command, {"busy", -1, "",
                            std::to_string(COMMAND_QUEUE_LIMIT) +
                                " commands are already waiting; nothing was sent",
                            Json::Value()});
      else {
        commands_.push_back(in.command);
        // Called with the mutex held, so it may only signal the poll loop; calling run_commands()
        // from it would deadlock.
        if (command_wake_) command_wake_();
      }
      return;
  }
}

// With the mutex held: one line (within the window's few), the count, the
// result when one is due, and a retained message of ours cleared.
void MqttPublisher::refuse(const MqttReceived& m, const Inbound& in) {
  // Counted before the log limit is checked, so the totals also include refusals that get no line.
  ++refused_[in.reason];
  status_due_ = true;
  if (logged_in_window_ < LOG_LINES_PER_WINDOW) {
    ++logged_in_window_;
    // The sender chooses topic and content, so both are shortened: 120 characters of the topic,
    // 200 of the reason.
    log_("refused " + std::string(m.retained ? "a retained" : "a") + " message on " +
         one_line_text(m.topic.substr(0, 120)) + " (" + std::to_string(m.size) + " bytes, " +
         in.reason + "): " + cut_text(in.why, 200));
  } else {
    ++unlogged_;
  }
  // Left in place, a retained message would be delivered and refused again at each new
  // subscription.
  if (in.clear) out({m.topic, "", true, "", nullptr});
  // answer() uses the device index unchecked, so a refusal that names no configured device must
  // stop here.
  if (in.answer && in.command.device < devices_.size()) answer(in.command, in.refusal);
}

// With the mutex held.
// Results go out behind everything else, so a flood of requests can never
// push out a state, an availability or an alarm. Refusals are rate-limited
// (a flood makes them); the result of a command that went to the line is
// not: the line itself paces those, and its sender must learn the outcome.
void MqttPublisher::answer(const MqttCommand& c, const MqttControlAnswer& a, bool ran) {
  const auto now = std::chrono::steady_clock::now();
  // Tokens refill at the rate and are capped at one second's worth. With a rate of 5 and an empty
  // bucket, 0.1 s adds 0.5 and a refusal is dropped; 0.3 s adds 1.5, so one goes out and 0.5
  // remains.
  const double rate = settings_.result_rate;
  result_tokens_ = std::min(
      rate, result_tokens_ + rate * std::chrono::duration<double>(now - tokens_at_).count());
  tokens_at_ = now;
  if (!client_ || (!ran && result_tokens_ < 1.0)) {
    ++refused_["results_dropped"];
    status_due_ = true;
    return;
  }
  if (!ran) result_tokens_ -= 1.0;
  MqttMessage m;
  m.topic = topics_.device(devices_[c.device].key(), "result");
  m.payload = result_payload(c.kind, c, a);
  // Correlation data over the limit is left out, not cut, since a shortened value would no longer
  // match the request. The result itself still goes out.
  if (c.correlation_data.size() <= RESULT_ECHO_LIMIT) m.correlation = c.correlation_data;
  // The client may turn the message down; that counts as a dropped result too.
  if (!client_->publish_low(std::move(m))) {
    ++refused_["results_dropped"];
    status_due_ = true;
  }
}

void MqttPublisher::set_command_wake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(mutex_);
  command_wake_ = std::move(wake);
}

// If the runner answers within run(), the loop goes on to the next command. If it answers later,
// the next pass finds `command_running_` set and returns, and the answer wakes the poll loop for
// the rest.
void MqttPublisher::run_commands() {
  for (;;) {
    MqttCommand c;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (command_running_ || commands_.empty() || !runner_) return;
      c = std::move(commands_.front());
      commands_.pop_front();
      // Set under the same lock that took the command, so a second caller cannot start another in
      // between.
      command_running_ = true;
    }
    // Runs without the lock, because the answer takes it and may come before run() returns. The
    // command is copied into the answer function, which can outlive this pass.
    runner_->run(c, [this, c](const MqttControlAnswer& a) {
      std::lock_guard<std::mutex> lock(mutex_);
      answer(c, a, a.status != "malformed");  // refused before the line: rate-limited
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
  // With the default 3 s: connected at 0.5 s without a record, it settles at 1.5 s; connected at
  // 2.5 s, it settles at 3 s; never connected, it gives up at 3 s.
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (index_settled_) break;
    const auto now = std::chrono::steady_clock::now();
    if (ever_connected_ && (now - connected_at_ >= INDEX_WAIT || now >= until)) {
      settle_index();
      break;
    }
    if (now >= until) {  // never connected: what was held waits in the queue, counted
      // No announcement and no index go out here: the earlier record was never read, and a new one
      // would replace it.
      for (MqttMessage& m : held_) out(std::move(m));
      held_.clear();
      index_settled_ = true;
      break;
    }
    // Released while sleeping, so that the client's handlers can take the mutex and deliver the
    // connection or the record.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i) set_availability(i, false);
    // Devices that never came online say so too.
    for (std::size_t i = 0; i < devices_.size(); ++i)
      if (!state_of_[i]->had_cycle)
        send(topics_.device(devices_[i].key(), "availability"), "offline", true);
    send(topics_.availability(), "offline", true);
    // Sent directly, without the 10 s spacing, so that the final counts are in the retained
    // status.
    publish_status();
  }
  // The limit starts afresh here, so finish() can take about twice as long in all: 6 s by default.
  client_->flush(limit);
  client_->stop();
}

std::map<std::string, uint64_t> MqttPublisher::refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, uint64_t> r = refused_;
  if (client_) {
    const MqttCounters c = client_->counters();
    // Added to the copy only; adding to `refused_` would count the same failures again at each
    // call.
    if (c.handler_failures) r["internal"] += c.handler_failures;
  }
  return r;
}

// Before start() there is no client, and all counts read zero.
MqttCounters MqttPublisher::counters() const {
  return client_ ? client_->counters() : MqttCounters{};
}

// Locks the mutex through refused(), so it must not be called with it held. The two sets of counts
// are read one after the other and may differ by a message that arrives in between.
std::string MqttPublisher::summary() const {
  const MqttCounters c = counters();
  std::string s = "mqtt " + settings_.url() + ": " + std::to_string(c.confirmed) +
                  " messages confirmed by the broker, " + std::to_string(c.dropped) +
                  " dropped from a full queue";
  if (c.unconfirmed)
    s += ", " + std::to_string(c.unconfirmed) + " unconfirmed at a lost connection";
  if (c.waiting) s += ", " + std::to_string(c.waiting) + " never sent";
  if (c.losses) s += ", connection lost " + std::to_string(c.losses) + " times";
  s += ", " + std::to_string(c.received) + " received";
  const std::map<std::string, uint64_t> r = refused();
  uint64_t total = 0;
  std::string kinds;
  // Two of "bad_command" and one of "too_large" give "3 refused (bad_command 2, too_large 1)", in
  // the map's alphabetical order.
  for (const auto& k : r) {
    if (k.first == "results_dropped") continue;
    total += k.second;
    kinds += (kinds.empty() ? "" : ", ") + k.first + " " + std::to_string(k.second);
  }
  if (total) s += ", " + std::to_string(total) + " refused (" + kinds + ")";
  const auto dropped = r.find("results_dropped");
  if (dropped != r.end())
    s += ", " + std::to_string(dropped->second) + " results dropped over the rate";
  return s;
}
