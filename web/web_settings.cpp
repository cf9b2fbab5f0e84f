/*
 * Turns listen texts and the JSON section into WebSettings, then judges whether the combination
 * may be served. Parsing checks one member at a time and throws on the first bad one; the rules
 * that span members are in check_web_settings, which has to run once all settings are in place.
 * Both that check and the warning depend on is_loopback, which reads numeric addresses, so
 * parse_listen stores localhost as one.
 */
#include "web/web_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <stdexcept>

namespace {

// The digit test refuses "-1", "+80" and " 80", which strtoul would accept. Five digits at most
// rule out overflow: "99999" is converted and then fails the range check, "123456" is never
// converted.
unsigned parse_port(const std::string& text, const std::string& whole) {
  const bool digits = !text.empty() && text.size() <= 5 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const unsigned long p = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  if (!digits || p > 65535)
    throw std::invalid_argument("listen address " + whole +
                                ": the port must be a whole number from 0 to 65535, not " + text);
  return static_cast<unsigned>(p);
}

}  // namespace

void parse_listen(const std::string& text, WebSettings& out) {
  // Without a colon the whole text is the port and the host already in the settings stays: "9000"
  // changes only the port.
  std::string host = out.host, port = text;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw std::invalid_argument("listen address " + text + ": expected [IPv6]:PORT");
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters from index 1
    // and the port starts at index 6.
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1)
      throw std::invalid_argument("listen address " + text + ": not an IPv6 address");
  } else if (text.find(':') != std::string::npos) {
    // An IPv6 address without brackets also gets here: "::1:8080" splits into "::1" and "8080",
    // and "::1" is then refused as not IPv4.
    const auto colon = text.rfind(':');
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    in_addr a4{};
    if (host != "localhost" && inet_pton(AF_INET, host.c_str(), &a4) != 1)
      throw std::invalid_argument("listen address " + text + ": " + host +
                                  " is not an IPv4 address");
  }
  // parse_port is the last step that can refuse the text, and it throws before either member is
  // assigned, so a refused text leaves the settings as they were.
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
  std::string problem = read_section(section, HTTP_OPTIONS, "http", s);
  // The names are looked at only if the section itself was read without a problem, so the first
  // problem is the one reported.
  if (problem.empty() && !host_names_problem(s).empty())
    problem = "http.host_names: " + host_names_problem(s);
  if (!problem.empty()) throw std::invalid_argument(problem);
  return s;
}

std::string host_names_problem(const WebSettings& s) {
  for (const std::string& name : s.host_names)
    if (name.empty() || name.size() > 253)
      return "must hold host names of 1 to 253 characters, not " + shown_value(Json::Value(name));
  return std::string();
}

void check_web_settings(const WebSettings& s) {
  // True when exactly one of the two is given. It stands before the loopback return, so half a TLS
  // pair is refused on loopback too.
  if (s.tls_certificate.empty() != s.tls_key.empty())
    throw std::invalid_argument(
        "http: TLS needs both a certificate and its key (\"tls\": {\"certificate\", \"key\"}, "
        "or --http-tls-certificate and --http-tls-key)");
  if (is_loopback(s.host)) return;
  if (s.password_file.empty())
    throw std::invalid_argument("http: listening on " + s.host +
                                " (not loopback) needs a password file (--http-password-file, "
                                "or \"password_file\" in the \"http\" section)");
  // The password file was demanded above, so asking for plain HTTP waives TLS but not the
  // password.
  if (s.tls_certificate.empty() && !s.plain_http)
    throw std::invalid_argument("http: listening on " + s.host +
                                " (not loopback) needs TLS (--http-tls-certificate and "
                                "--http-tls-key, or \"tls\" in the \"http\" section), or "
                                "plain HTTP asked for (--http-plain, \"plain_http\": true)");
}

std::string web_settings_warning(const WebSettings& s) {
  if (is_loopback(s.host) || !s.tls_certificate.empty()) return "";
  return "http: warning: plain HTTP on " + s.host +
         ": passwords and site data cross the network unencrypted";
}
