// The sections of a site file that belong to other parts of the tool
// ("history", "mqtt", "http"). Each is checked, whole, by a parser its owner
// provides, before anything is opened: add a section by adding its parser
// to the table in site_sections.cpp.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// The problems found in one site file, each one line naming the file, the
// member and what is wrong.
class SiteProblems {
 public:
  explicit SiteProblems(std::string file) : file_(std::move(file)) {}
  // `member` is the member's path as the file spells it, e.g. "history"."file".
  void add(const std::string& member, const std::string& what) {
    lines_.push_back(file_ + ": " + member + ": " + what);
  }
  // A problem already written as one line that names the file.
  void add_line(const std::string& line) { lines_.push_back(line); }
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
  std::vector<std::string> lines_;
};

// "name" quoted as the problems name members: `"history"`, `"history"."file"`.
std::string member_name(const std::string& parent, const std::string& key);

// Checks `section` (the member's value) and adds what is wrong with it;
// `member` is its quoted name for the problem lines.
using SectionParser = void (*)(const Json::Value& section, const std::string& member,
                               SiteProblems& problems);

struct SiteSection {
  const char* name;
  SectionParser parse;
};

// Every section a site file may hold besides the line and its devices.
const std::vector<SiteSection>& site_sections();

// The parser of a section whose owner checks no more than its shape: a JSON object.
void check_section_is_object(const Json::Value& section, const std::string& member,
                             SiteProblems& problems);
