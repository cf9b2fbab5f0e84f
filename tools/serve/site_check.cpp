#include "tools/serve/site_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "host/file_check.h"
#include "site/history_policy.h"
#include "web/web_settings.h"
#include "web/web_start_check.h"
#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_settings.h"
#endif

namespace {

void walk(const Json::Value& v, const std::string& where, SiteProblems& problems) {
  if (v.isString()) {
    const std::string c = control_character(v.asString());
    if (!c.empty())
      problems.add(where, "holds the control character " + c + "; paths and names are plain text");
  } else if (v.isArray()) {
    for (Json::ArrayIndex i = 0; i < v.size(); ++i)
      walk(v[i], where + "[" + std::to_string(i) + "]", problems);
  } else if (v.isObject()) {
    for (const std::string& key : v.getMemberNames()) {
      const std::string c = control_character(key);
      const std::string member = member_name(where, c.empty() ? key : "?");
      if (!c.empty())
        problems.add(member, "a member name holds the control character " + c);
      else
        walk(v[key], member, problems);
    }
  }
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The history's file: in a directory that exists, and a history database
// (or nothing yet, or an empty file) that this user may write.
std::string history_problem(const std::string& file) {
  const std::string dir = directory_of(file);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "its directory " + dir + " does not exist";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (::stat(file.c_str(), &st) != 0) {
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
      return "cannot be created: its directory " + dir + " does not let this user write";
    return "";
  }
  if (S_ISDIR(st.st_mode)) return file + " is a directory, not a history database";
  if (!S_ISREG(st.st_mode)) return file + " is not a regular file";
  if (::access(file.c_str(), R_OK | W_OK) != 0)
    return file + " cannot be written by this user: " + std::strerror(errno);
  if (st.st_size == 0) return "";
  static const char SQLITE_HEADER[] = "SQLite format 3";  // with its NUL: 16 bytes
  char head[16] = {};
  std::ifstream in(file, std::ios::binary);
  in.read(head, sizeof head);
  if (in.gcount() != sizeof head || std::memcmp(head, SQLITE_HEADER, sizeof head) != 0)
    return file + " is not a history database (not an SQLite file)";
  return "";
}

void check_history(const Json::Value& section, SiteProblems& problems) {
  const HistoryPolicy policy = parse_history_section(section, problems.file());
  const std::string problem = history_problem(policy.file);
  if (!problem.empty()) problems.add("\"history\".\"file\"", problem);
}

void check_http(const Json::Value& section, SiteProblems& problems) {
  for (const WebStartProblem& p : web_start_problems(web_settings_from_json(section)))
    problems.add(member_name("\"http\"", p.member), p.what);
}

#ifdef RAVO_HAVE_MQTT
void check_named_file(const std::string& path, const std::string& member, SiteProblems& problems) {
  const std::string problem = plain_file_problem(path);
  if (!problem.empty()) problems.add(member, path + " " + problem);
}

void check_mqtt(const Json::Value& section, SiteProblems& problems) {
  const MqttSettings s = parse_mqtt_section(section, problems.file());
  if (!s.ca_file.empty()) check_named_file(s.ca_file, "\"mqtt\".\"ca_file\"", problems);
  if (s.password_file.empty()) return;
  const std::string problem = plain_file_problem(s.password_file);
  if (!problem.empty()) {
    problems.add("\"mqtt\".\"password_file\"", s.password_file + " " + problem);
    return;
  }
  try {
    read_password_file(s.password_file);
  } catch (const MqttSettingsError& e) {
    problems.add("\"mqtt\".\"password_file\"", e.what());
  }
}
#endif

}  // namespace

void check_plain_text(const Json::Value& root, SiteProblems& problems) { walk(root, "", problems); }

std::vector<std::string> site_start_problems(const SiteConfig& site) {
  SiteProblems problems(site.file);
  // The sections passed their parsers already: these only look at what they name.
  if (const Json::Value* h = site.section("history")) check_history(*h, problems);
  if (const Json::Value* w = site.section("http")) check_http(*w, problems);
#ifdef RAVO_HAVE_MQTT
  if (const Json::Value* m = site.section("mqtt")) check_mqtt(*m, problems);
#endif
  return problems.lines();
}
