// Where the HTTP server listens and who may read it. Loopback by default;
// any other address needs a password file, or the server refuses to start.
#pragma once

#include <json/value.h>

#include <string>

struct WebSettings {
  std::string host = "127.0.0.1";
  unsigned port = 8080;  // 0: any free port (the log line says which)
  std::string password_file;
  unsigned max_points = 2000;  // per series in a history answer
};

// "ADDR:PORT", "PORT", "[IPv6]:PORT" into the settings; throws
// std::invalid_argument with a one-line reason.
void parse_listen(const std::string& text, WebSettings& out);

bool is_loopback(const std::string& host);

// The site file's "http" section: {"listen": "ADDR:PORT", "password_file":
// "FILE", "history_points": N}. Throws std::invalid_argument naming the member.
WebSettings web_settings_from_json(const Json::Value& section);

// Refuses a non-loopback address without a password file.
void check_web_settings(const WebSettings& s);
