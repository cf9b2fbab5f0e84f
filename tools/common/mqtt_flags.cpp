#include "tools/common/mqtt_flags.h"

#ifdef RAVO_HAVE_MQTT
#include <CLI/CLI.hpp>

#include "mqtt/mqtt_export.h"
#include "mqtt/mqtt_settings.h"

namespace {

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

void add_mqtt_options(CLI::App& cmd, MqttCliOptions& o) {
  const char* group = "MQTT";
  auto* url = cmd.add_option("--mqtt", o.url,
                             "Publish every cycle, alarm and link change to this broker: "
                             "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (TLS)")
                  ->type_name("URL")
                  ->group(group);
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
  needs_url(cmd.add_option("--mqtt-time-window", o.time_window,
                           "Seconds a set/time may lie from this host's clock unless the "
                           "request says \"force\": true (default 86400)")
                ->type_name("SECONDS")
                ->check(CLI::Range(0L, 10L * 366 * 86400)));
}

MqttSettings mqtt_settings_from(const MqttCliOptions& o) {
  MqttSettings s;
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
  if (!valid_topic_level(s.prefix, true))
    throw MqttSettingsError("--mqtt-prefix " + s.prefix +
                            ": not a topic prefix (no +, #, empty level)");
  if (!valid_topic_level(s.discovery_prefix, true))
    throw MqttSettingsError("--mqtt-discovery-prefix " + s.discovery_prefix +
                            ": not a topic prefix (no +, #, empty level)");
  if (!o.site.empty() && !valid_topic_level(s.site, false))
    throw MqttSettingsError("--site " + s.site + ": not a topic level (no /, +, #)");
  return s;
}

}  // namespace

struct MqttFlags::Options : MqttCliOptions {};

MqttFlags::MqttFlags() : o_(std::make_unique<Options>()) {}
MqttFlags::~MqttFlags() = default;

void MqttFlags::add(CLI::App& cmd) { add_mqtt_options(cmd, *o_); }

std::shared_ptr<const ExportSettings> MqttFlags::settings(const std::string& site) const {
  if (o_->url.empty()) return nullptr;
  MqttCliOptions mo = *o_;
  mo.site = site;
  MqttSettings s = mqtt_settings_from(mo);
  if (!s.password_file.empty()) read_password_file(s.password_file);
  return std::make_shared<MqttExportSettings>(std::move(s));
}
#else
struct MqttFlags::Options {};

MqttFlags::MqttFlags() = default;
MqttFlags::~MqttFlags() = default;

void MqttFlags::add(CLI::App&) {}

std::shared_ptr<const ExportSettings> MqttFlags::settings(const std::string&) const {
  return nullptr;
}
#endif
