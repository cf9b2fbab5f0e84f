// A stable name for a pseudo-terminal: a symbolic link made at start and
// removed at the end, if it still points there.
#pragma once

#include <string>

class PortLink {
 public:
  // An empty link makes nothing. A symbolic link already there is replaced
  // when it was left by an earlier run; one that leads to a terminal (a
  // simulator still running) and anything else are refused. Throws ToolError.
  PortLink(const std::string& link, const std::string& target);
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

 private:
  std::string link_;
  std::string target_;
};
