/*
 * Turns a site file into a SiteConfig or throws one SiteError that carries the problems found.
 * load_site_config() refuses a path that is not a plain file, parses the JSON and hands it to
 * site_config_of(). The checks there share one SiteProblems list, so a bad port does not hide a
 * bad device. site_start_problems() is a separate pass for later, over settings that were already
 * parsed.
 */
#include "site/site_config.h"

#include <unistd.h>

#include "host/file_check.h"
#include "host/known_keys.h"
#include "site/device_config.h"
#include "site/section_options.h"
#include "site/site_problems.h"
#include "site/tool_error.h"

namespace {

// A top-level key outside this list must be the name of an export kind, or it is reported as
// unknown.
constexpr const char* LINE_MEMBERS[] = {"port", "baud", "parity", "devices"};

// Every key and text free of control characters: they would go raw into
// paths, topics and every log line.
void check_plain_text(const Json::Value& v, const std::string& where, SiteProblems& problems) {
  if (v.isString()) {
    const std::string c = control_character(v.asString());
    if (!c.empty())
      problems.add(where, "holds the control character " + c + "; paths and names are plain text");
  } else if (v.isArray()) {
    for (Json::ArrayIndex i = 0; i < v.size(); ++i)
      check_plain_text(v[i], where + "[" + std::to_string(i) + "]", problems);
  } else if (v.isObject()) {
    for (const std::string& key : v.getMemberNames()) {
      const std::string c = control_character(key);
      // The raw key would carry its control character into the problem line, so "?" stands in for
      // it: a bad key inside history is reported as history.?, and the value under it is not
      // looked at.
      const std::string member = member_name(where, c.empty() ? key : "?");
      if (!c.empty())
        problems.add(member, "a member name holds the control character " + c);
      else
        check_plain_text(v[key], member, problems);
    }
  }
}

std::vector<std::string> known_members(const ExportTable& exports) {
  std::vector<std::string> known(std::begin(LINE_MEMBERS), std::end(LINE_MEMBERS));
  for (const std::string& name : exports.names()) known.push_back(name);
  return known;
}

bool is_line_member(const std::string& key) {
  for (const char* m : LINE_MEMBERS)
    if (key == m) return true;
  return false;
}

void check_line(const Json::Value& root, SiteConfig& site, SiteProblems& problems) {
  // An absent member and an explicit null both read as null, so both are reported as missing.
  const Json::Value& port = root["port"];
  if (port.isNull())
    problems.add("port", "missing: give the serial port, e.g. \"/dev/ttyUSB0\"");
  else if (!port.isString() || port.asString().empty())
    problems.add("port", "must be the path of the serial port, e.g. \"/dev/ttyUSB0\"");
  else
    site.port = port.asString();

  if (root.isMember("baud")) {
    const Json::Value& baud = root["baud"];
    // isInt() has to pass before asInt(), which throws on a number outside the int range. Without
    // the member, line.baud keeps its default.
    if (!baud.isIntegral() || !baud.isInt() || !supported_baud(baud.asInt()))
      problems.add("baud",
                   "must be a line speed in bit/s: 1200, 2400, 4800, 9600, 19200, "
                   "38400, 57600, 115200 or 230400");
    else
      site.line.baud = baud.asInt();
  }
  if (root.isMember("parity")) {
    const Json::Value& parity = root["parity"];
    // The type is tested first because asString() throws on an array or an object.
    if (!parity.isString() || !parse_parity(parity.asString(), site.line.parity))
      problems.add("parity", "must be \"none\", \"odd\" or \"even\"");
  }
}

void check_devices(const Json::Value& root, SiteConfig& site, SiteProblems& problems) {
  const Json::Value& devices = root["devices"];
  if (devices.isNull()) {
    problems.add("devices", "missing: give the devices on the line, e.g. [{\"address\": 1}]");
    return;
  }
  if (!devices.isArray() || devices.empty()) {
    problems.add("devices", "must be a non-empty array of device objects");
    return;
  }
  try {
    // device_configs() reports by throwing, so a ToolError becomes one line in the list and the
    // export sections are still checked afterwards. The label passed in already holds the file
    // name, hence add_line(), which puts no prefix before the text.
    site.devices = site_devices(device_configs(devices, problems.file() + ": devices"));
  } catch (const ToolError& e) {
    problems.add_line(e.what());
  }
}

}  // namespace

// what() gives the first problem. The base class is initialised before problems_, so front() is
// read before the vector is moved from.
SiteError::SiteError(std::vector<std::string> problems)
    : std::runtime_error(problems.empty() ? "site file refused" : problems.front()),
      problems_(std::move(problems)) {}

std::string machine_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is not offered to gethostname(), so even a name cut
  // at 255 characters ends in a NUL.
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return "site";
  return name;
}

std::string site_name(const SiteConfig& site) {
  return site.name.empty() ? machine_name() : site.name;
}

unsigned bits_per_char(const SerialSettings& settings) {
  // At 9600 bit/s this makes 960 characters a second without parity and about 873 with it.
  return settings.parity == SerialSettings::Parity::none ? 10 : 11;
}

void add_unconfigured_exports(SiteConfig& site, const ExportTable& exports) {
  // A kind whose unconfigured() returns null gets no entry, so it stays out of the run.
  for (const auto& kind : exports.kinds())
    if (!site.exports.count(kind->name()))
      if (auto s = kind->unconfigured()) site.exports[kind->name()] = std::move(s);
}

SiteConfig site_config_of(const Json::Value& root, const std::string& file,
                          const ExportTable& exports) {
  SiteProblems problems(file);
  SiteConfig site;
  site.file = file;
  // This ends the check at once: the member look-ups below need an object, and getMemberNames()
  // throws on an array, for instance.
  if (!root.isObject()) {
    problems.add("the whole file", "must be a JSON object with \"port\" and \"devices\"");
    throw SiteError(problems.lines());
  }
  for (const std::string& key : root.getMemberNames())
    if (!is_line_member(key) && !exports.find(key))
      problems.add_line(file + ": " + unknown_member_problem(key, known_members(exports)));
  // With an empty parent, top-level members are named "port" and not ".port".
  check_plain_text(root, "", problems);
  check_line(root, site, problems);
  check_devices(root, site, problems);
  // The table's order, not the file's, decides whose site name wins: if the first kind gives an
  // empty name, the next one is asked.
  for (const auto& kind : exports.kinds()) {
    const std::string name = kind->name();
    std::shared_ptr<const ExportSettings> settings;
    if (root.isMember(name)) {
      settings = kind->parse(root[name], problems);
      site.sections[name] = root[name];
    } else {
      settings = kind->unconfigured();
    }
    // Null settings leave no entry in exports, though a section written in the file has already
    // been kept in sections.
    if (!settings) continue;
    // One name for every export: the first section that gives one (MQTT's "site").
    if (site.name.empty()) site.name = settings->site_name();
    site.exports[name] = std::move(settings);
  }
  // Thrown only after the last section has been parsed, so that the error holds the problems of
  // the line, the devices and the exports together, and a partly filled site is not returned.
  if (!problems.empty()) throw SiteError(problems.lines());
  return site;
}

SiteConfig load_site_config(const std::string& path, const ExportTable& exports) {
  // A FIFO or a device in the site file's place would block the read (and
  // a service's start) for good.
  const std::string kind = plain_file_problem(path);
  if (!kind.empty()) throw SiteError({path + ": " + kind});
  Json::Value root;
  try {
    root = read_json_file(path);
  } catch (const ToolError& e) {
    // Turned into a SiteError so that a file that cannot be read or parsed reaches the caller as
    // the same type as one with bad content.
    throw SiteError({e.what()});
  }
  return site_config_of(root, path, exports);
}

std::vector<std::string> site_start_problems(const SiteConfig& site, const ExportTable& exports) {
  SiteProblems problems(site.file);
  // The sections passed their parsers already: these only look at what they name.
  for (const auto& kind : exports.kinds()) {
    const auto s = site.exports.find(kind->name());
    if (s != site.exports.end() && s->second) kind->check_start(*s->second, problems);
  }
  return problems.lines();
}
