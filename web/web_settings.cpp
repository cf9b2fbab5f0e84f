#include "web/web_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

namespace {

unsigned parse_port(const std::string& text, const std::string& whole) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("listen address " + whole + ": port must be a number 0-65535");
  const unsigned long p = std::strtoul(text.c_str(), nullptr, 10);
  if (p > 65535)
    throw std::invalid_argument("listen address " + whole + ": port must be a number 0-65535");
  return static_cast<unsigned>(p);
}

}  // namespace

void parse_listen(const std::string& text, WebSettings& out) {
  std::string host = out.host, port = text;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw std::invalid_argument("listen address " + text + ": expected [IPv6]:PORT");
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1)
      throw std::invalid_argument("listen address " + text + ": not an IPv6 address");
  } else if (text.find(':') != std::string::npos) {
    const auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    in_addr a4{};
    if (host != "localhost" && inet_pton(AF_INET, host.c_str(), &a4) != 1)
      throw std::invalid_argument("listen address " + text + ": " + host +
                                  " is not an IPv4 address");
  }
  out.port = parse_port(port, text);
  out.host = host == "localhost" ? "127.0.0.1" : host;
}

bool is_loopback(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  return host == "::1";
}

WebSettings web_settings_from_json(const Json::Value& section) {
  WebSettings s;
  if (!section.isObject()) throw std::invalid_argument("\"http\": expected an object");
  for (const std::string& key : section.getMemberNames()) {
    const Json::Value& v = section[key];
    if (key == "listen") {
      if (!v.isString()) throw std::invalid_argument("\"http\".\"listen\": expected \"ADDR:PORT\"");
      parse_listen(v.asString(), s);
    } else if (key == "password_file") {
      if (!v.isString() || v.asString().empty())
        throw std::invalid_argument("\"http\".\"password_file\": expected a file name");
      s.password_file = v.asString();
    } else if (key == "history_points") {
      if (!v.isIntegral() || v.asLargestInt() < 10 || v.asLargestInt() > 100000)
        throw std::invalid_argument(
            "\"http\".\"history_points\": expected a whole number 10-100000");
      s.max_points = static_cast<unsigned>(v.asLargestInt());
    } else {
      throw std::invalid_argument("\"http\": unknown member \"" + key +
                                  "\" (known: listen, password_file, history_points)");
    }
  }
  return s;
}

void check_web_settings(const WebSettings& s) {
  if (!is_loopback(s.host) && s.password_file.empty())
    throw std::invalid_argument("http: listening on " + s.host +
                                " (not loopback) needs a password file (--http-password-file, "
                                "or \"password_file\" in the \"http\" section)");
}
