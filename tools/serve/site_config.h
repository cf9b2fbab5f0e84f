// The site file of `ravo36k serve`: one serial line and the devices on it,
// and the sections of what leaves the process (history, MQTT, HTTP).
//
//   {"port": "/dev/serial/by-id/usb-FTDI_...-if00-port0",
//    "baud": 9600, "parity": "none",
//    "devices": [{"address": 1, "appSetting": {"has_dc": "1"}}],
//    "history": {"file": "/var/lib/ravo36k/site.db"}}
//
// The whole file is checked before anything is opened.
#pragma once

#include <json/value.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/serial_port.h"

struct SiteConfig {
  std::string file;
  std::string port;  // a symbolic link (/dev/serial/by-id/...) is followed at each open
  SerialSettings line;
  std::vector<Json::Value> devices;             // as poll --config takes them
  std::map<std::string, Json::Value> sections;  // checked by their parsers, by name
  const Json::Value* section(const std::string& name) const {
    const auto s = sections.find(name);
    return s == sections.end() ? nullptr : &s->second;
  }
};

// A site file that cannot be used: every problem found, one line each.
class SiteError : public std::runtime_error {
 public:
  explicit SiteError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// Reads and checks a site file; throws SiteError.
SiteConfig load_site_config(const std::string& path);
// Checks a site file already parsed; `file` names it in the problems.
SiteConfig site_config_of(const Json::Value& root, const std::string& file);
