// Where and how the MQTT publisher connects, and what it publishes: from a
// broker URL and options (`ravo36k poll --mqtt URL`) or from the "mqtt"
// member of a site file. Self-contained: JsonCpp and the standard library.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "site/section_options.h"

// A bad URL, member or password file; the text is one line that names it.
class MqttSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MqttSettings {
  std::string host = "127.0.0.1";
  int port = 1883;
  bool tls = false;
  std::string ca_file;  // with TLS; empty: the system's certificate store
  std::string username;
  std::string password_file;  // the password is read from here, never given itself
  std::string client_id;      // empty: "ravo36k-<site>"
  std::string prefix = "ravo36k";
  std::string site;  // empty: this machine's host name
  std::string discovery_prefix = "homeassistant";
  bool discovery = true;
  bool commands = false;             // controls over MQTT are off unless enabled
  int protocol = 5;                  // 5 or 3 (MQTT 3.1.1)
  std::size_t queue_limit = 1000;    // messages waiting for the broker
  int keepalive = 30;                // seconds
  std::size_t payload_limit = 4096;  // bytes of a command or status message taken from the broker
  int result_rate = 5;       // command results per second at most; beyond, dropped and counted
  long time_window = 86400;  // seconds a set time may lie from the host's clock

  std::string url() const;  // "mqtt://host:port", for messages
};

// "mqtt://host[:port]" or "mqtts://host[:port]" (default ports 1883 and
// 8883) into `s`; keeps the other members. Throws MqttSettingsError.
void apply_mqtt_url(const std::string& url, MqttSettings& s);

// Each member of a site file's "mqtt" section and poll's flag for it; the
// first row's flag turns the publisher on. The site's name is the tool's
// --site, shared with the other exports.
inline const SectionOption<MqttSettings> MQTT_OPTIONS[] = {
    {"url", "--mqtt", "URL", &apply_mqtt_url, 0, 0,
     "Publish every cycle, alarm and link change to this broker: mqtt://HOST[:PORT] or "
     "mqtts://HOST[:PORT] (TLS)",
     nullptr, "(e.g. mqtt://127.0.0.1:1883)"},
    {"ca_file", "--mqtt-ca", "FILE", &MqttSettings::ca_file, 0, 0,
     "CA certificate file for mqtts://", "the system's store"},
    {"username", "--mqtt-user", "NAME", &MqttSettings::username, 0, 0, "User name at the broker"},
    {"password_file", "--mqtt-password-file", "FILE", &MqttSettings::password_file, 0, 0,
     "File whose first line is the broker password (never given itself)"},
    {"client_id", "--mqtt-client-id", "ID", &MqttSettings::client_id, 0, 0,
     "Client id at the broker", "ravo36k-SITE"},
    {"prefix", "--mqtt-prefix", "PREFIX", &MqttSettings::prefix, 0, 0, "First topic level"},
    {"site", nullptr, "NAME", &MqttSettings::site, 0, 0,
     "The site's name, its slug the second topic level (poll: --site)", "this machine's name"},
    {"discovery_prefix", "--mqtt-discovery-prefix", "PREFIX", &MqttSettings::discovery_prefix, 0, 0,
     "Home Assistant discovery prefix"},
    {"discovery", "--mqtt-no-discovery", "", &MqttSettings::discovery, 0, 0,
     "Announce the devices to Home Assistant; --mqtt-no-discovery announces nothing"},
    {"commands", "--mqtt-commands", "", &MqttSettings::commands, 0, 0,
     "Take set/time, set/dc and remote commands from the broker: anyone who may publish there "
     "can then control the plant (default: off)"},
    {"protocol", "--mqtt-protocol", "VERSION", &MqttSettings::protocol, 3, 5,
     "MQTT version: 5 or 3 (3.1.1)"},
    {"queue", "--mqtt-queue", "N", &MqttSettings::queue_limit, 1, 1000000,
     "Messages kept while the broker is away; beyond, the oldest are dropped and counted"},
    {"keepalive", "--mqtt-keepalive", "SECONDS", &MqttSettings::keepalive, 5, 3600,
     "Seconds of silence after which the client pings the broker; the broker drops a client "
     "silent for 1.5 times this"},
    {"payload_limit", "--mqtt-payload-limit", "BYTES", &MqttSettings::payload_limit, 256, 1 << 20,
     "Bytes a command or Home Assistant status from the broker may hold; larger ones are "
     "refused unread and counted"},
    {"result_rate", "--mqtt-result-rate", "N", &MqttSettings::result_rate, 1, 1000,
     "Results of refused commands published per second at most; beyond, they are dropped and "
     "counted"},
    {"time_window", "--mqtt-time-window", "SECONDS", &MqttSettings::time_window, 0,
     10L * 366 * 86400,
     "Seconds a set/time may lie from this host's clock unless the request says \"force\": true"},
};

// The "mqtt" object of a site file, read with MQTT_OPTIONS. Unknown members,
// a "password" member and wrong types are refused with a one-line
// MqttSettingsError naming `where` and the member, e.g. "site.json: mqtt.port: ...".
MqttSettings parse_mqtt_section(const Json::Value& section, const std::string& where);

// What the members say together, for a section and for poll's flags alike:
// "" or one line, "NAME: problem", where `name(key)` names a member as the
// caller's user knows it ("mqtt.ca_file", "--mqtt-ca").
std::string mqtt_settings_problem(const MqttSettings& s, bool site_given,
                                  std::string (*name)(const char* key));

// A topic level must not hold '/', '+', '#' or NUL and must not be empty;
// the site name, the prefixes and device names are checked with this.
bool valid_topic_level(const std::string& s, bool allow_slash);

// The first line of the password file, without its line end. Throws
// MqttSettingsError naming the file (never showing what it holds).
std::string read_password_file(const std::string& path);

// This machine's host name, made a valid topic level.
std::string host_site_name();
