// Where the HTTP server listens and who may read it. Loopback by default;
// any other address needs a password file and TLS (or, knowingly, plain
// HTTP), or the server refuses to start.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

struct WebSettings {
  std::string host = "127.0.0.1";
  unsigned port = 8080;  // 0: any free port (the log line says which)
  std::string password_file;
  unsigned max_points = 2000;   // per series in a history answer
  std::string tls_certificate;  // PEM files; both or neither
  std::string tls_key;
  bool plain_http = false;  // a non-loopback listen without TLS, with a warning
  // Names besides loopback's and IP addresses that a request's Host may give.
  std::vector<std::string> host_names;
};

// "ADDR:PORT", "PORT", "[IPv6]:PORT" into the settings; throws
// std::invalid_argument with a one-line reason.
void parse_listen(const std::string& text, WebSettings& out);

bool is_loopback(const std::string& host);

// The site file's "http" section: {"listen": "ADDR:PORT", "password_file":
// "FILE", "history_points": N, "tls": {"certificate": "FILE", "key": "FILE"},
// "plain_http": BOOL, "host_names": ["NAME", ...]}. Throws
// std::invalid_argument naming the member.
WebSettings web_settings_from_json(const Json::Value& section);

// Refuses a non-loopback address without a password file, or without TLS
// unless plain HTTP is asked for, and a certificate without its key.
void check_web_settings(const WebSettings& s);

// The warning to log at every start, or "": plain HTTP beyond loopback.
std::string web_settings_warning(const WebSettings& s);
