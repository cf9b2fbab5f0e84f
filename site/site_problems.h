// The problems found in a site file: every one is gathered before the file
// is refused, so that one run names them all.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

// The problems found in one site file, each one line naming the file, the
// member and what is wrong.
class SiteProblems {
 public:
  explicit SiteProblems(std::string file) : file_(std::move(file)) {}
  // `member` is the member's path, e.g. history.file.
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

// A member as the problems name it: `history`, `history.file`.
inline std::string member_name(const std::string& parent, const std::string& key) {
  return (parent.empty() ? "" : parent + ".") + key;
}
