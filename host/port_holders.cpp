#include "host/port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

namespace {

// The file system of pseudo-terminal slaves (linux/magic.h).
constexpr long DEVPTS_MAGIC = 0x1cd1;

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// What identifies the device: its number; for a pseudo-terminal also the
// devpts instance it lives in, since each instance numbers its own from 0.
struct DeviceId {
  dev_t rdev = 0;
  dev_t fs = 0;
  bool pty = false;

  bool same(const struct stat& st) const {
    if (!S_ISCHR(st.st_mode) || st.st_rdev != rdev) return false;
    return !pty || st.st_dev == fs;
  }
};

bool holds(const std::string& fd_dir, const DeviceId& id) {
  DIR* dir = ::opendir(fd_dir.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    struct stat st {};
    // stat follows the descriptor's link to the file it has open, whichever
    // mount namespace that file was opened in.
    if (::stat((fd_dir + "/" + e->d_name).c_str(), &st) == 0 && id.same(st)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::vector<std::string> port_holders(const std::string& path) {
  std::vector<std::string> out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return out;
  DeviceId id;
  id.rdev = st.st_rdev;
  id.fs = st.st_dev;
  struct statfs fs {};
  id.pty = ::statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_MAGIC;

  const std::string self = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    if (!all_digits(e->d_name) || self == e->d_name) continue;
    const std::string pid_dir = std::string("/proc/") + e->d_name;
    if (!holds(pid_dir + "/fd", id)) continue;
    std::string comm;
    std::getline(std::ifstream(pid_dir + "/comm"), comm);
    out.push_back(std::string(e->d_name) + (comm.empty() ? "" : " (" + comm + ")"));
  }
  ::closedir(proc);
  return out;
}

std::string holders_text(const std::vector<std::string>& holders) {
  if (holders.empty()) return "";
  std::string list;
  for (const auto& h : holders) list += (list.empty() ? "" : ", ") + h;
  return (holders.size() > 1 ? "processes " : "process ") + list;
}
