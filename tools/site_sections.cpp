/*
 * Holds the table of site file sections with the check for each, and the helpers those checks
 * share. Checks add what they find to the problems passed in instead of throwing, so one pass can
 * gather several.
 */
#include "tools/site_sections.h"

namespace {

// "history": {"file": "/var/lib/ravo36k/site.db"}: where serve stores the
// records, as poll --history does.
void check_history_section(const Json::Value& section, const std::string& member,
                           SiteProblems& problems) {
  check_section_is_object(section, member, problems);
  // A section that is no object was reported just above, and isMember must not be asked of one. A
  // missing "file" is accepted.
  if (!section.isObject() || !section.isMember("file")) return;
  const Json::Value& file = section["file"];
  if (!file.isString() || file.asString().empty())
    problems.add(member_name(member, "file"), "must be the path of the history database");
}

}  // namespace

std::string member_name(const std::string& parent, const std::string& key) {
  // With parent "history" in its quotes and key file this gives "history"."file"; an empty parent
  // leaves out the dot.
  return (parent.empty() ? "" : parent + ".") + "\"" + key + "\"";
}

void check_section_is_object(const Json::Value& section, const std::string& member,
                             SiteProblems& problems) {
  if (!section.isObject()) problems.add(member, "must be a JSON object");
}

const std::vector<SiteSection>& site_sections() {
  static const std::vector<SiteSection> sections = {
      {"history", check_history_section},
      {"mqtt", check_section_is_object},
      {"http", check_section_is_object},
  };
  return sections;
}
