// What a site is: one serial line, the devices on it and the settings of
// each export. `ravo36k serve` reads it from a site file:
//
//   {"port": "/dev/serial/by-id/usb-FTDI_...-if00-port0",
//    "baud": 9600, "parity": "none",
//    "devices": [{"address": 1, "appSetting": {"has_dc": "1"}}],
//    "history": {"file": "/var/lib/ravo36k/site.db"}}
//
// and `ravo36k poll` builds the same from its flags. The whole file is
// checked before anything is opened; each export's section by its kind.
#pragma once

#include <json/value.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/serial_port.h"
#include "site/export.h"
#include "site/site_device.h"

struct SiteConfig {
  std::string file;  // the site file; empty when a command built the site
  std::string port;  // a symbolic link (/dev/serial/by-id/...) is followed at each open
  SerialSettings line;
  std::vector<SiteDevice> devices;
  // The site's name as configured; empty: the machine's host name (site_name()).
  std::string name;
  // The command that runs the site, as the history's start and stop events name it.
  std::string tool = "ravo36k";
  // Each export's settings, by kind name.
  std::map<std::string, std::shared_ptr<const ExportSettings>> exports;
  std::map<std::string, Json::Value> sections;  // a site file's sections as written

  const Json::Value* section(const std::string& kind) const {
    const auto s = sections.find(kind);
    return s == sections.end() ? nullptr : &s->second;
  }
  // The settings of an export kind, null when the site has none.
  template <class Settings>
  const Settings* settings(const std::string& kind) const {
    const auto s = exports.find(kind);
    return s == exports.end() ? nullptr : dynamic_cast<const Settings*>(s->second.get());
  }
};

// The one name of the site in everything exported: the configured name,
// else the machine's host name.
std::string site_name(const SiteConfig& site);
// This machine's host name; "site" when it has none.
std::string machine_name();

// The bits a character takes on the line: start bit, 8 data bits, a parity
// bit when there is one, the stop bit.
unsigned bits_per_char(const SerialSettings& line);

// A site file that cannot be used: every problem found, one line each.
class SiteError : public std::runtime_error {
 public:
  explicit SiteError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// The settings of the kinds that run without a section of their own, for
// those the site does not configure.
void add_unconfigured_exports(SiteConfig& site, const ExportTable& exports);

// Reads and checks a site file, each section by its kind in `exports`;
// throws SiteError.
SiteConfig load_site_config(const std::string& path, const ExportTable& exports);
// What would keep the site's exports from starting, found before anything
// is opened (the files and the address they name): one line per problem,
// naming the file and the member; empty when all can be used. A site that
// fails here is one a restart cannot mend.
std::vector<std::string> site_start_problems(const SiteConfig& site, const ExportTable& exports);

// Checks a site file already parsed; `file` names it in the problems.
SiteConfig site_config_of(const Json::Value& root, const std::string& file,
                          const ExportTable& exports);
