// Where and how the MQTT publisher connects, and what it publishes: from a
// broker URL and options (`ravo36k poll --mqtt URL`) or from the "mqtt"
// member of a site file. Self-contained: JsonCpp and the standard library.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <stdexcept>
#include <string>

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

// The "mqtt" object of a site file: "url" (required), "ca_file",
// "username", "password_file", "client_id", "prefix", "site",
// "discovery_prefix", "discovery", "commands" (false unless true),
// "protocol" (5 or 3), "queue" (messages), "keepalive" (seconds),
// "payload_limit" (bytes), "result_rate" (per second), "time_window"
// (seconds). Unknown
// members, a "password" member and wrong types are refused with a one-line
// MqttSettingsError naming `where` and the member, e.g. "site.json: mqtt.port: ...".
MqttSettings parse_mqtt_section(const Json::Value& section, const std::string& where);

// A topic level must not hold '/', '+', '#' or NUL and must not be empty;
// the site name, the prefixes and device names are checked with this.
bool valid_topic_level(const std::string& s, bool allow_slash);

// The first line of the password file, without its line end. Throws
// MqttSettingsError naming the file (never showing what it holds).
std::string read_password_file(const std::string& path);

// This machine's host name, made a valid topic level.
std::string host_site_name();
