#include "tools/serve/site_config.h"

#include "host/file_check.h"
#include "host/known_keys.h"
#include "site/device_config.h"
#include "site/tool_error.h"
#include "tools/serve/site_check.h"
#include "tools/serve/site_sections.h"

namespace {

constexpr const char* LINE_MEMBERS[] = {"port", "baud", "parity", "devices"};

std::vector<std::string> known_members() {
  std::vector<std::string> known(std::begin(LINE_MEMBERS), std::end(LINE_MEMBERS));
  for (const SiteSection& sec : site_sections()) known.push_back(sec.name);
  return known;
}

// A typo gets the member it most likely meant; anything else the list.
std::string unknown_member(const std::string& key) {
  const std::vector<std::string> known = known_members();
  const std::string near = nearest_key(key, known);
  if (!near.empty()) return "unknown member (did you mean \"" + near + "\"?)";
  std::string list;
  for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
  return "unknown member (known: " + list + ")";
}

bool is_section(const std::string& key) {
  for (const SiteSection& sec : site_sections())
    if (key == sec.name) return true;
  return false;
}

bool is_line_member(const std::string& key) {
  for (const char* m : LINE_MEMBERS)
    if (key == m) return true;
  return false;
}

void check_line(const Json::Value& root, SiteConfig& site, SiteProblems& problems) {
  const Json::Value& port = root["port"];
  if (port.isNull())
    problems.add("\"port\"", "missing: give the serial port, e.g. \"/dev/ttyUSB0\"");
  else if (!port.isString() || port.asString().empty())
    problems.add("\"port\"", "must be the path of the serial port, e.g. \"/dev/ttyUSB0\"");
  else
    site.port = port.asString();

  if (root.isMember("baud")) {
    const Json::Value& baud = root["baud"];
    if (!baud.isIntegral() || !baud.isInt() || !supported_baud(baud.asInt()))
      problems.add("\"baud\"",
                   "must be a line speed in bit/s: 1200, 2400, 4800, 9600, 19200, "
                   "38400, 57600, 115200 or 230400");
    else
      site.line.baud = baud.asInt();
  }
  if (root.isMember("parity")) {
    const Json::Value& parity = root["parity"];
    if (!parity.isString() || !parse_parity(parity.asString(), site.line.parity))
      problems.add("\"parity\"", "must be \"none\", \"odd\" or \"even\"");
  }
}

void check_devices(const Json::Value& root, SiteConfig& site, SiteProblems& problems) {
  const Json::Value& devices = root["devices"];
  if (devices.isNull()) {
    problems.add("\"devices\"", "missing: give the devices on the line, e.g. [{\"address\": 1}]");
    return;
  }
  if (!devices.isArray() || devices.empty()) {
    problems.add("\"devices\"", "must be a non-empty array of device objects");
    return;
  }
  try {
    site.devices = device_configs(devices, problems.file() + ": \"devices\"");
  } catch (const ToolError& e) {
    problems.add_line(e.what());
  }
}

}  // namespace

SiteError::SiteError(std::vector<std::string> problems)
    : std::runtime_error(problems.empty() ? "site file refused" : problems.front()),
      problems_(std::move(problems)) {}

SiteConfig site_config_of(const Json::Value& root, const std::string& file) {
  SiteProblems problems(file);
  SiteConfig site;
  site.file = file;
  if (!root.isObject()) {
    problems.add("the whole file", "must be a JSON object with \"port\" and \"devices\"");
    throw SiteError(problems.lines());
  }
  for (const std::string& key : root.getMemberNames())
    if (!is_line_member(key) && !is_section(key))
      problems.add(member_name("", key), unknown_member(key));
  check_plain_text(root, problems);
  check_line(root, site, problems);
  check_devices(root, site, problems);
  for (const SiteSection& sec : site_sections()) {
    if (!root.isMember(sec.name)) continue;
    sec.parse(root[sec.name], member_name("", sec.name), problems);
    site.sections[sec.name] = root[sec.name];
  }
  if (!problems.empty()) throw SiteError(problems.lines());
  return site;
}

SiteConfig load_site_config(const std::string& path) {
  // A FIFO or a device in the site file's place would block the read (and
  // a service's start) for good.
  const std::string kind = plain_file_problem(path);
  if (!kind.empty()) throw SiteError({path + ": " + kind});
  Json::Value root;
  try {
    root = read_json_file(path);
  } catch (const ToolError& e) {
    throw SiteError({e.what()});
  }
  return site_config_of(root, path);
}
