/*
 * Turns command-line options and device configurations into what the MQTT publisher needs, and
 * carries commands from the broker to the devices. add_mqtt_options binds the flags to an
 * MqttCliOptions, mqtt_settings_from checks the filled struct, and MqttSession hands the settings
 * and the list from mqtt_devices to a new publisher. A queued command wakes the session, which
 * posts run_commands to the runtime's loop. ToolControlRunner::run then builds a control request
 * and submits it as a job, and answer_of turns the job's outcome into the answer that is passed to
 * `done`.
 */
#include "tools/common/mqtt_link.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "host/json_text.h"
#include "mqtt/ha_slug.h"
#include "mqtt/json_text.h"
#include "site/control_exchange.h"
#include "site/control_request.h"
#include "site/device_config.h"
#include "site/rtn_text.h"
#include "site/tool_error.h"

// The options are bound to the fields of `o`, so `o` must outlive the parse of `cmd`. A flag that
// is not given leaves its field at the struct's initial value; the defaults quoted in the help
// texts are plain literals, so a changed default has to be changed in both places.
void add_mqtt_options(CLI::App& cmd, MqttCliOptions& o) {
  const char* group = "MQTT";
  auto* url = cmd.add_option("--mqtt", o.url,
                             "Publish every cycle, alarm and link change to this broker: "
                             "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)")
                  ->type_name("URL")
                  ->group(group);
  // Given without --mqtt, such a flag fails the parse instead of being silently ignored.
  const auto needs_url = [url](CLI::Option* opt) { return opt->needs(url)->group("MQTT"); };
  needs_url(cmd.add_option("--mqtt-ca", o.ca_file,
                           "CA certificate file for mqtts:// (default: the system's store)")
                ->type_name("FILE"));
  needs_url(
      cmd.add_option("--mqtt-user", o.username, "User name at the broker")->type_name("NAME"));
  needs_url(cmd.add_option("--mqtt-password-file", o.password_file,
                           "File whose first line is the broker password (never given itself)")
                ->type_name("FILE"));
  needs_url(cmd.add_option("--mqtt-client-id", o.client_id,
                           "Client id at the broker (default: ravo36k-SITE)")
                ->type_name("ID"));
  needs_url(cmd.add_option("--mqtt-prefix", o.prefix, "First topic level (default: ravo36k)")
                ->type_name("PREFIX"));
  needs_url(cmd.add_option("--mqtt-discovery-prefix", o.discovery_prefix,
                           "Home Assistant discovery prefix (default: homeassistant)")
                ->type_name("PREFIX"));
  needs_url(
      cmd.add_flag("--mqtt-no-discovery", o.no_discovery, "Announce nothing to Home Assistant"));
  needs_url(cmd.add_flag("--mqtt-commands", o.commands,
                         "Take set/time, set/dc and remote commands from the broker: anyone who "
                         "may publish there can then control the plant (default: off)"));
  needs_url(cmd.add_option("--mqtt-protocol", o.protocol, "MQTT version: 5 or 3 (3.1.1)")
                ->type_name("VERSION")
                ->check(CLI::IsMember({3, 5})));
  needs_url(cmd.add_option("--mqtt-queue", o.queue,
                           "Messages kept while the broker is away; beyond, the oldest are "
                           "dropped and counted (default 1000)")
                ->type_name("N")
                ->check(CLI::Range(1, 1000000)));
  // The upper limit, 1 << 20, is 1048576 bytes (1 MiB).
  needs_url(cmd.add_option("--mqtt-payload-limit", o.payload_limit,
                           "Bytes a command or Home Assistant status from the broker may hold; "
                           "larger ones are refused unread and counted (default 4096)")
                ->type_name("BYTES")
                ->check(CLI::Range(256, 1 << 20)));
  needs_url(cmd.add_option("--mqtt-result-rate", o.result_rate,
                           "Results of refused commands published per second at most; beyond, "
                           "they are dropped and counted (default 5)")
                ->type_name("N")
                ->check(CLI::Range(1, 1000)));
  // At most ten years of 366 days, 316224000 seconds. The L suffixes make the range check use
  // long, the type of the field; 0 is allowed.
  needs_url(cmd.add_option("--mqtt-time-window", o.time_window,
                           "Seconds a set/time may lie from this host's clock unless the "
                           "request says \"force\": true (default 86400)")
                ->type_name("SECONDS")
                ->check(CLI::Range(0L, 10L * 366 * 86400)));
}

// Copies the options first and then refuses those that do not fit together, so a bad combination
// fails before a publisher exists. The password file is only passed on by name here, not read.
MqttSettings mqtt_settings_from(const MqttCliOptions& o) {
  MqttSettings s;
  // Has to come before the --mqtt-ca check below: s.tls follows from the URL, and nothing else in
  // this function sets it.
  apply_mqtt_url(o.url, s);
  s.ca_file = o.ca_file;
  s.username = o.username;
  s.password_file = o.password_file;
  s.client_id = o.client_id;
  s.prefix = o.prefix;
  s.site = o.site;
  s.discovery_prefix = o.discovery_prefix;
  s.discovery = !o.no_discovery;
  s.commands = o.commands;
  s.protocol = o.protocol;
  s.queue_limit = o.queue;
  s.payload_limit = o.payload_limit;
  s.result_rate = o.result_rate;
  s.time_window = o.time_window;
  if (!s.ca_file.empty() && !s.tls) throw MqttSettingsError("--mqtt-ca: only with an mqtts:// URL");
  if (!s.password_file.empty() && s.username.empty())
    throw MqttSettingsError("--mqtt-password-file: needs --mqtt-user");
  // With true the text may span several levels, such as plant/north. The site is checked with
  // false, because it has to stay a single level and a slash would add another.
  if (!valid_topic_level(s.prefix, true))
    throw MqttSettingsError("--mqtt-prefix " + s.prefix +
                            ": not a topic prefix (no +, #, empty level)");
  if (!valid_topic_level(s.discovery_prefix, true))
    throw MqttSettingsError("--mqtt-discovery-prefix " + s.discovery_prefix +
                            ": not a topic prefix (no +, #, empty level)");
  // An empty site is allowed and means unnamed, so only a given one is checked.
  if (!o.site.empty() && !valid_topic_level(s.site, false))
    throw MqttSettingsError("--site " + s.site + ": not a topic level (no /, +, #)");
  return s;
}

namespace {

// The device's "set_ranges": {"006201": [44.0, 56.0]} over the defaults.
std::map<std::string, ValueRange> set_ranges_of(const Json::Value& c, const std::string& name) {
  // Entries replace defaults one by one: an object that names only 006201 leaves the default range
  // of 006202 in force.
  std::map<std::string, ValueRange> ranges = default_set_ranges();
  const Json::Value* given = c.isObject() ? json_member(c, "set_ranges") : nullptr;
  if (!given) return ranges;
  const std::string at = "device " + name + ": \"set_ranges\"";
  if (!given->isObject())
    throw ToolError(at + " must be an object, e.g. {\"006201\": [44.0, 56.0]}");
  for (const std::string& id : given->getMemberNames()) {
    // The defaults double as the list of permitted ids, so a mistyped id is an error and the
    // assignment below can only replace an existing entry.
    if (!ranges.count(id))
      throw ToolError(at + " \"" + one_line_text(id) +
                      "\": not a signal set/dc sets (006201, 006202)");
    const Json::Value& r = (*given)[id];
    // The order of the tests matters: size and type are checked before asDouble, which throws on a
    // value it can't convert. Equal limits pass, so [54, 54] permits exactly one value, while [56,
    // 44] is refused.
    const bool pair = r.isArray() && r.size() == 2 && r[0].isNumeric() && r[1].isNumeric() &&
                      std::isfinite(r[0].asDouble()) && std::isfinite(r[1].asDouble()) &&
                      r[0].asDouble() <= r[1].asDouble();
    if (!pair) throw ToolError(at + " \"" + id + "\": expected [min, max] in volts, min <= max");
    ranges[id] = {r[0].asDouble(), r[1].asDouble()};
  }
  return ranges;
}

}  // namespace

// Gives one entry per configuration, in the same order. The first configuration that fails a check
// ends the whole call, so no partial list is returned.
std::vector<MqttDevice> mqtt_devices(const std::vector<Json::Value>& configs) {
  std::vector<MqttDevice> devices;
  std::map<std::string, std::string> names;  // key -> the name it came from
  for (const Json::Value& c : configs) {
    MqttDevice d;
    d.address = configured_address(c);
    // isObject comes first because looking up a member in a JSON value that is neither an object
    // nor null is an error in JsonCpp.
    const bool named = c.isObject() && c["name"].isString() && !c["name"].asString().empty();
    d.name = history_name(c);
    // An unnamed device at address 3 gets the key address3. The prefix also means that only a
    // given name can lead to the empty key refused below.
    d.key = named ? ha_slug(c["name"].asString()) : "address" + std::to_string(d.address);
    if (d.key.empty())
      throw ToolError("device " + one_line_text(d.name) +
                      ": its name has no letter or digit to name its MQTT topics and Home "
                      "Assistant entities by; add Latin letters or digits");
    d.has_ac = app_flag(c, "has_ac");
    d.has_dc = app_flag(c, "has_dc");
    // Both branches give a reference that outlives this statement; without an object the shared
    // null value makes the isObject test below skip b_mode.
    const Json::Value& app = c.isObject() ? c["appSetting"] : Json::Value::nullSingleton();
    // Both "2" and 2 are accepted, since asString turns a number into text. atoi gives 0 for text
    // that does not start with a number.
    if (app.isObject() && app.isMember("b_mode") &&
        (app["b_mode"].isString() || app["b_mode"].isNumeric()))
      d.b_mode = std::atoi(app["b_mode"].asString().c_str());
    d.set_ranges = set_ranges_of(c, d.name);
    // emplace leaves an existing entry alone, so on a clash seen.first still holds the earlier
    // device's name for the message. Derived keys take part too: a name whose slug is address3
    // clashes with an unnamed device at address 3.
    const auto seen = names.emplace(d.key, d.name);
    if (!seen.second)
      throw ToolError("devices " + one_line_text(seen.first->second) + " and " +
                      one_line_text(d.name) +
                      " both make the MQTT topic level and Home "
                      "Assistant id " +
                      d.key + "; give them names that differ in letters or digits");
    devices.push_back(d);
  }
  return devices;
}

namespace {

// Maps each outcome to a status word and a sentence. Outcomes in which nothing was sent share the
// status "malformed", and only the detail tells them apart.
MqttControlAnswer answer_of(const ControlOutcome& o, const std::string& what) {
  MqttControlAnswer a;
  a.rtn = o.rtn;
  // A negative rtn means there is no code to explain; cast to uint8_t, -1 would become 255 and be
  // looked up as if it had been received.
  if (o.rtn >= 0) a.meaning = rtn_meaning(static_cast<uint8_t>(o.rtn));
  char took[32];
  std::snprintf(took, sizeof took, "%.2f s", o.seconds);
  switch (o.kind) {
    case ControlOutcome::Kind::accepted:
      a.status = "accepted";
      a.detail = what + ": answered after " + took + ", " + o.rtn_text;
      break;
    case ControlOutcome::Kind::rejected:
      a.status = "rejected";
      a.detail = what + ": " + o.rtn_text;
      break;
    case ControlOutcome::Kind::no_answer:
      a.status = "no answer";
      a.detail = what + ": no answer within " + took + o.rejections;
      break;
    case ControlOutcome::Kind::malformed:
      a.status = "malformed";
      a.detail = "the plug-in refused the request as malformed; nothing was sent";
      break;
    case ControlOutcome::Kind::not_sent:
    case ControlOutcome::Kind::interrupted:
      a.status = "malformed";
      a.detail = "the plug-in sent nothing for " + what;
      break;
  }
  return a;
}

}  // namespace

// `done` is called in one of two ways: before this returns when the request can't be built, or
// later from the job's callback. Only ToolError is turned into an answer; other exceptions reach
// the caller.
void ToolControlRunner::run(const MqttCommand& c, Done done) {
  ControlRequest request;
  try {
    switch (c.kind) {
      case MqttCommandKind::set_time:
        request = settime_request(c.time);
        break;
      case MqttCommandKind::set_dc:
        request = setdc_request(c.signal_id, c.value);
        break;
      case MqttCommandKind::remote:
        request = remote_request(c.control_id);
        break;
    }
  } catch (const ToolError& e) {
    done({"malformed", -1, "", std::string(e.what()) + "; nothing was sent", Json::Value()});
    return;
  }
  // `request` ends with this call while the callback runs later, so the callback owns `done` and
  // its own copy of the description.
  runtime_.submit(c.device, control_job(request),
                  [done = std::move(done), what = request.what](const ControlResult& r) {
                    done(answer_of(control_outcome(r), what));
                  });
}

MqttSession::MqttSession(const MqttSettings& settings, const std::vector<Json::Value>& configs,
                         StateWriter state, Runtime& runtime,
                         std::function<void(const std::string&)> log)
    : runtime_(runtime) {
  // Without commands the runner stays null and the publisher is given a null pointer. The
  // publisher keeps no ownership of it: runner_ is declared before publisher_ and is therefore
  // destroyed after it.
  if (settings.commands) runner_ = std::make_unique<ToolControlRunner>(runtime);
  publisher_ = std::make_unique<MqttPublisher>(settings, mqtt_devices(configs), std::move(state),
                                               runner_.get(), std::move(log));
  // The client's thread queues a command; the loop starts it.
  publisher_->set_command_wake([this] { runtime_.post([this] { publisher_->run_commands(); }); });
  // Started last, so that the wake is in place before the first command can arrive.
  publisher_->start();
}

std::string MqttSession::finish(std::chrono::milliseconds limit) {
  // The wake goes first, so that commands arriving during the flush post no further tasks that
  // capture this session. The summary is taken after the flush, so it can count what was still
  // delivered or left over.
  publisher_->set_command_wake({});
  publisher_->finish(limit);
  return publisher_->summary();
}
