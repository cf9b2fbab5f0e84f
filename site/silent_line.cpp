#include "site/silent_line.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

SilentLine::SilentLine(std::string port_path) : port_path_(std::move(port_path)) {}

void SilentLine::add_device() { devices_.emplace_back(); }

void SilentLine::received(std::size_t device, std::size_t bytes) {
  if (device < devices_.size()) devices_[device].bytes += bytes;
}

void SilentLine::link_up(std::size_t device) {
  Device& d = devices_.at(device);
  d.bytes = 0;
  d.was_up = true;
}

std::string SilentLine::link_down(std::size_t device) {
  const Device& d = devices_.at(device);
  if (d.bytes > 0) return "";
  std::string hint = "nothing at all came back on " + port_path_ +
                     (d.was_up ? " since the link came up" : " since the start") +
                     ": check the cable, the address and the line speed";
  const std::vector<std::string> others = other_holders(port_path_);
  if (!others.empty()) {
    std::string list;
    for (const auto& o : others) list += (list.empty() ? "" : ", ") + o;
    hint += "; " + port_path_ + " is also open in process" + (others.size() > 1 ? "es " : " ") +
            list + ", which may be taking the answers";
  }
  return hint;
}

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

bool holds(const std::string& fd_dir, const std::string& target) {
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return false;
  bool found = false;
  char buf[PATH_MAX];
  while (const dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    const ssize_t n = ::readlink((fd_dir + "/" + e->d_name).c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::vector<std::string> other_holders(const std::string& path) {
  std::vector<std::string> out;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return out;
  const std::string target = resolved;
  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    if (!all_digits(e->d_name) || self == e->d_name) continue;
    const std::string pid_dir = std::string("/proc/") + e->d_name;
    if (!holds(pid_dir + "/fd", target)) continue;
    std::string comm;
    std::getline(std::ifstream(pid_dir + "/comm"), comm);
    out.push_back(std::string(e->d_name) + (comm.empty() ? "" : " (" + comm + ")"));
  }
  ::closedir(proc);
  return out;
}
