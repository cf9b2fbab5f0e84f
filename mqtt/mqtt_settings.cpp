#include "mqtt/mqtt_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "mqtt/json_text.h"

namespace {

bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

std::string text_member(const Json::Value& v, const std::string& name, const std::string& at) {
  if (!v.isString()) throw MqttSettingsError(at + name + ": expected a text");
  return v.asString();
}

bool bool_member(const Json::Value& v, const std::string& name, const std::string& at) {
  if (!v.isBool()) throw MqttSettingsError(at + name + ": expected true or false");
  return v.asBool();
}

long whole_member(const Json::Value& v, const std::string& name, const std::string& at, long lo,
                  long hi) {
  // isInt64 first: a whole number beyond 64 bits would throw on conversion.
  if (!v.isIntegral() || !v.isInt64() || v.asInt64() < lo || v.asInt64() > hi)
    throw MqttSettingsError(at + name + ": expected a whole number from " + std::to_string(lo) +
                            " to " + std::to_string(hi));
  return static_cast<long>(v.asInt64());
}

}  // namespace

std::string MqttSettings::url() const {
  return std::string(tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

void apply_mqtt_url(const std::string& url, MqttSettings& s) {
  const std::string bad = "broker URL " + url + ": ";
  std::string rest;
  bool tls = false;
  if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else if (url.rfind("mqtts://", 0) == 0) {
    rest = url.substr(8);
    tls = true;
  } else {
    throw MqttSettingsError(bad + "expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@") != std::string::npos)
    throw MqttSettingsError(bad +
                            "only a host and a port; give the user name and the password file "
                            "as their own options");
  std::string host = rest;
  int port = tls ? 8883 : 1883;
  if (!rest.empty() && rest[0] == '[') {  // [IPv6]:port
    const auto close = rest.find(']');
    if (close == std::string::npos) throw MqttSettingsError(bad + "unclosed [ in the host");
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !parse_port(after.substr(1), port)))
      throw MqttSettingsError(bad + "the port must be a number from 1 to 65535");
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    if (!parse_port(rest.substr(colon + 1), port))
      throw MqttSettingsError(bad + "the port must be a number from 1 to 65535");
  }
  if (host.empty()) throw MqttSettingsError(bad + "no host");
  s.host = host;
  s.port = port;
  s.tls = tls;
}

bool valid_topic_level(const std::string& s, bool allow_slash) {
  if (s.empty() || s.front() == '/' || s.back() == '/') return false;
  for (char c : s)
    if (c == '+' || c == '#' || c == '\0' || (c == '/' && !allow_slash)) return false;
  return true;
}

MqttSettings parse_mqtt_section(const Json::Value& section, const std::string& where) {
  const std::string at = where + ": mqtt.";
  if (!section.isObject()) throw MqttSettingsError(where + ": mqtt: expected an object");
  static const std::set<std::string> known = {
      "url",       "ca_file",          "username",    "password_file", "client_id", "prefix",
      "site",      "discovery_prefix", "discovery",   "commands",      "protocol",  "queue",
      "keepalive", "payload_limit",    "result_rate", "time_window"};
  for (const std::string& name : section.getMemberNames()) {
    if (name == "password")
      throw MqttSettingsError(at +
                              "password: not taken from a site file; put the password in a "
                              "file readable only by the service and name it in "
                              "\"password_file\"");
    if (!known.count(name))
      throw MqttSettingsError(
          at + one_line_text(name) +
          ": unknown member (known: url, ca_file, username, password_file, "
          "client_id, prefix, site, discovery_prefix, discovery, commands, "
          "protocol, queue, keepalive, payload_limit, result_rate, time_window)");
  }
  MqttSettings s;
  if (!section.isMember("url"))
    throw MqttSettingsError(at + "url: missing (e.g. mqtt://127.0.0.1:1883)");
  const std::string url = text_member(section["url"], "url", at);
  try {
    apply_mqtt_url(url, s);
  } catch (const MqttSettingsError& e) {
    throw MqttSettingsError(at + "url: " + e.what());
  }
  const auto text = [&](const char* name, std::string& out) {
    if (section.isMember(name)) out = text_member(section[name], name, at);
  };
  text("ca_file", s.ca_file);
  text("username", s.username);
  text("password_file", s.password_file);
  text("client_id", s.client_id);
  text("prefix", s.prefix);
  text("site", s.site);
  text("discovery_prefix", s.discovery_prefix);
  if (section.isMember("discovery"))
    s.discovery = bool_member(section["discovery"], "discovery", at);
  if (section.isMember("commands")) s.commands = bool_member(section["commands"], "commands", at);
  if (section.isMember("protocol")) {
    const long p = whole_member(section["protocol"], "protocol", at, 3, 5);
    if (p == 4) throw MqttSettingsError(at + "protocol: expected 5 or 3 (MQTT 3.1.1)");
    s.protocol = static_cast<int>(p);
  }
  if (section.isMember("queue"))
    s.queue_limit =
        static_cast<std::size_t>(whole_member(section["queue"], "queue", at, 1, 1000000));
  if (section.isMember("keepalive"))
    s.keepalive = static_cast<int>(whole_member(section["keepalive"], "keepalive", at, 5, 3600));
  if (section.isMember("payload_limit"))
    s.payload_limit = static_cast<std::size_t>(
        whole_member(section["payload_limit"], "payload_limit", at, 256, 1 << 20));
  if (section.isMember("result_rate"))
    s.result_rate =
        static_cast<int>(whole_member(section["result_rate"], "result_rate", at, 1, 1000));
  if (section.isMember("time_window"))
    s.time_window = whole_member(section["time_window"], "time_window", at, 0, 10L * 366 * 86400);
  if (!s.ca_file.empty() && !s.tls)
    throw MqttSettingsError(at + "ca_file: only with an mqtts:// URL");
  if (!s.password_file.empty() && s.username.empty())
    throw MqttSettingsError(at + "password_file: needs a \"username\"");
  if (!valid_topic_level(s.prefix, true))
    throw MqttSettingsError(at + "prefix: not a topic prefix (no +, #, empty level)");
  if (!valid_topic_level(s.discovery_prefix, true))
    throw MqttSettingsError(at + "discovery_prefix: not a topic prefix (no +, #, empty level)");
  if (section.isMember("site") && !valid_topic_level(s.site, false))
    throw MqttSettingsError(at + "site: not a topic level (no /, +, #, not empty)");
  return s;
}

std::string read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MqttSettingsError("password file " + path + ": " + std::strerror(errno));
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw MqttSettingsError("password file " + path + ": the first line is empty");
  return line;
}

std::string host_site_name() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "site";
  std::string s = name;
  for (char& c : s)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return s;
}
