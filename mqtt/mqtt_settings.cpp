/*
 * Turns a broker URL, a site file's "mqtt" section and a password file into checked settings, or
 * refuses them with a message that says which input was wrong. A section is first read field by
 * field and then passed through the checks that compare fields with each other; the first problem
 * found is the one reported. Failures are thrown as MqttSettingsError, except that the cross-field
 * check returns its text and leaves the throwing to its caller.
 */
#include "mqtt/mqtt_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

#include "mqtt/json_text.h"

namespace {

// At most five digits are let through, so atoi cannot overflow; the range test then refuses "0"
// and "70000". `port` is already overwritten when that test fails, so a caller must not use it
// after false.
bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::atoi(text.c_str());
  return port >= 1 && port <= 65535;
}

}  // namespace

std::string MqttSettings::url() const {
  return std::string(tls ? "mqtts://" : "mqtt://") + host + ":" + std::to_string(port);
}

// Works on local copies and writes to `s` only at the end, so a URL that throws leaves the
// settings as they were.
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
  // The scheme picks the default port, which stands unless the URL gives its own.
  int port = tls ? 8883 : 1883;
  // An IPv6 address contains colons itself, so the brackets mark where it ends. For "[::1]:1884"
  // `close` is 4, the host is "::1" and `after` is ":1884"; an empty `after` keeps the default
  // port.
  if (!rest.empty() && rest[0] == '[') {  // [IPv6]:port
    const auto close = rest.find(']');
    if (close == std::string::npos) throw MqttSettingsError(bad + "unclosed [ in the host");
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && (after[0] != ':' || !parse_port(after.substr(1), port)))
      throw MqttSettingsError(bad + "the port must be a whole number from 1 to 65535, not " +
                              (after[0] == ':' ? after.substr(1) : after));
  } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    if (!parse_port(rest.substr(colon + 1), port))
      throw MqttSettingsError(bad + "the port must be a whole number from 1 to 65535, not " +
                              rest.substr(colon + 1));
  }
  if (host.empty()) throw MqttSettingsError(bad + "no host");
  s.host = host;
  s.port = port;
  s.tls = tls;
}

// Refuses the MQTT wildcards + and # and the null character. A slash separates levels, so
// "plant/a" passes as a prefix but not as a single level.
bool valid_topic_level(const std::string& s, bool allow_slash) {
  if (s.empty() || s.front() == '/' || s.back() == '/') return false;
  for (char c : s)
    if (c == '+' || c == '#' || c == '\0' || (c == '/' && !allow_slash)) return false;
  return true;
}

// Returns an empty string when all is well. `name` spells a key the way the user wrote it, so the
// same checks can serve different sources; being a plain function pointer, it cannot take a lambda
// with captures.
std::string mqtt_settings_problem(const MqttSettings& s, bool site_given,
                                  std::string (*name)(const char* key)) {
  const auto line = [name](const char* key, const std::string& what) {
    return name(key) + ": " + what;
  };
  if (s.protocol != 5 && s.protocol != 3)
    return line("protocol", "must be 5 or 3 (MQTT 3.1.1), not " + std::to_string(s.protocol));
  if (!s.ca_file.empty() && !s.tls) return line("ca_file", "only with an mqtts:// URL");
  if (!s.password_file.empty() && s.username.empty())
    return line("password_file", "needs " + name("username"));
  if (!valid_topic_level(s.prefix, true))
    return line("prefix", "not a topic prefix (no +, #, empty level)");
  if (!valid_topic_level(s.discovery_prefix, true))
    return line("discovery_prefix", "not a topic prefix (no +, #, empty level)");
  // A site that was not given may be empty, since a default is filled in later; one given as "" is
  // refused.
  if (site_given && !valid_topic_level(s.site, false))
    return line("site", "not a topic level (no /, +, #, not empty)");
  return std::string();
}

MqttSettings parse_mqtt_section(const Json::Value& section, const std::string& where) {
  // Checked ahead of the general reader so that the user is told where the password belongs.
  if (section.isObject() && section.isMember("password"))
    throw MqttSettingsError(where +
                            ": mqtt.password: not taken from a site file; put the password in a "
                            "file readable only by the service and name it in "
                            "\"password_file\"");
  MqttSettings s;
  std::string problem = read_section(section, MQTT_OPTIONS, "mqtt", s);
  if (problem.empty())
    problem = mqtt_settings_problem(s, section.isMember("site"),
                                    [](const char* key) { return std::string("mqtt.") + key; });
  if (!problem.empty()) throw MqttSettingsError(where + ": " + problem);
  return s;
}

std::string read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw MqttSettingsError("password file " + path + ": " + std::strerror(errno));
  std::string line;
  std::getline(in, line);
  // The file is opened as binary, so a Windows line ending leaves a carriage return that would
  // become part of the password. Spaces are kept.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw MqttSettingsError("password file " + path + ": the first line is empty");
  return line;
}

std::string host_site_name() {
  // The zeroed buffer and the length one short of its size keep the name terminated even if it is
  // cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "site";
  std::string s = name;
  for (char& c : s)
    if (c == '/' || c == '+' || c == '#') c = '_';
  return s;
}
