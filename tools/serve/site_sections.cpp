#include "tools/serve/site_sections.h"

#include <stdexcept>

#include "site/history_policy.h"
#include "web/web_settings.h"
#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_settings.h"
#endif

namespace {

// The history's own parser; its messages name the file and the member.
void check_history_section(const Json::Value& section, const std::string&, SiteProblems& problems) {
  try {
    parse_history_section(section, problems.file());
  } catch (const HistoryPolicyError& e) {
    problems.add_line(e.what());
  }
}

// The web export's own parser; its messages name the member.
void check_http_section(const Json::Value& section, const std::string&, SiteProblems& problems) {
  try {
    check_web_settings(web_settings_from_json(section));
  } catch (const std::invalid_argument& e) {
    problems.add_line(problems.file() + ": " + e.what());
  }
}

// The MQTT publisher's own parser; its messages name the file and the member.
void check_mqtt_section(const Json::Value& section, const std::string& member,
                        SiteProblems& problems) {
#ifdef RAVO_HAVE_MQTT
  (void)member;
  try {
    parse_mqtt_section(section, problems.file());
  } catch (const MqttSettingsError& e) {
    problems.add_line(e.what());
  }
#else
  (void)section;
  problems.add(member, "this build of ravo36k has no MQTT publisher");
#endif
}

}  // namespace

std::string member_name(const std::string& parent, const std::string& key) {
  return (parent.empty() ? "" : parent + ".") + "\"" + key + "\"";
}

void check_section_is_object(const Json::Value& section, const std::string& member,
                             SiteProblems& problems) {
  if (!section.isObject()) problems.add(member, "must be a JSON object");
}

const std::vector<SiteSection>& site_sections() {
  static const std::vector<SiteSection> sections = {
      {"history", check_history_section},
      {"mqtt", check_mqtt_section},
      {"http", check_http_section},
  };
  return sections;
}
