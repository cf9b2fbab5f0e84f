#include "tools/sim/port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "site/tool_error.h"

PortLink::PortLink(const std::string& link, const std::string& target)
    : link_(link), target_(target) {
  if (link_.empty()) return;
  struct stat st {};
  if (::lstat(link_.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode))
      throw ToolError("link " + link_ + ": exists and is not a symbolic link");
    // A pseudo-terminal exists only while its simulator runs: a link that
    // still leads to a terminal belongs to a live one, a dangling link to a
    // run that ended.
    struct stat to {};
    if (::stat(link_.c_str(), &to) == 0 && S_ISCHR(to.st_mode)) {
      char buf[PATH_MAX];
      const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf - 1);
      const std::string points = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "?";
      throw ToolError("link " + link_ + ": points at " + points +
                      ", a terminal in use (a simulator still running?); not replaced");
    }
    if (::unlink(link_.c_str()) != 0)
      throw ToolError("link " + link_ + ": cannot be replaced: " + std::strerror(errno));
  }
  if (::symlink(target_.c_str(), link_.c_str()) != 0)
    throw ToolError("link " + link_ + ": cannot be made: " + std::strerror(errno));
}

PortLink::~PortLink() {
  if (link_.empty()) return;
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf - 1);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target_) ::unlink(link_.c_str());
}
