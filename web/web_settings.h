// Where the HTTP server listens and who may read it. Loopback by default;
// any other address needs a password file and TLS (or, knowingly, plain
// HTTP), or the server refuses to start.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "site/section_options.h"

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

// Each member of a site file's "http" section and poll's flag for it; the
// first row's flag turns the server on.
inline const SectionOption<WebSettings> HTTP_OPTIONS[] = {
    {"listen", "--http", "ADDR:PORT", &parse_listen, 0, 0,
     "Serve the site page, /metrics and /api/ on this address (ADDR:PORT or PORT; 127.0.0.1 "
     "unless given; port 0 picks a free one)",
     "127.0.0.1:8080"},
    {"password_file", "--http-password-file", "FILE",
     FileMember<WebSettings>{&WebSettings::password_file}, 0, 0,
     "Require HTTP basic authentication against this file of user:crypt-hash lines (needed for "
     "any address but loopback)"},
    {"tls.certificate", "--http-tls-certificate", "FILE",
     FileMember<WebSettings>{&WebSettings::tls_certificate}, 0, 0,
     "Serve HTTPS with this PEM certificate (chain); needs --http-tls-key"},
    {"tls.key", "--http-tls-key", "FILE", FileMember<WebSettings>{&WebSettings::tls_key}, 0, 0,
     "The PEM private key of the certificate"},
    {"plain_http", "--http-plain", "", &WebSettings::plain_http, 0, 0,
     "Allow plain HTTP on an address other than loopback (a warning at every start)"},
    {"host_names", "--http-host-name", "NAME", &WebSettings::host_names, 0, 0,
     "A name this server answers for in a request's Host, besides IP addresses, localhost and "
     "this machine's name (repeatable)"},
    {"history_points", "--http-history-points", "N", &WebSettings::max_points, 10, 100000,
     "Points per series in a history answer at most; more records go into equal-width buckets"},
};

// The site file's "http" section, read with HTTP_OPTIONS. Throws
// std::invalid_argument with one line naming the member, e.g.
// "http.history_points: must be a whole number from 10 to 100000, not 5".
WebSettings web_settings_from_json(const Json::Value& section);

// "" or why the names a request's Host may give cannot be used, e.g.
// "must hold host names of 1 to 253 characters, not \"\"".
std::string host_names_problem(const WebSettings& s);

// Refuses a non-loopback address without a password file, or without TLS
// unless plain HTTP is asked for, and a certificate without its key.
void check_web_settings(const WebSettings& s);

// The warning to log at every start, or "": plain HTTP beyond loopback.
std::string web_settings_warning(const WebSettings& s);
