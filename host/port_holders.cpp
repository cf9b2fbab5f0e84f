#include "host/port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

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

std::string process_text(const std::string& pid) {
  std::string comm;
  std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
  return pid + (comm.empty() ? "" : " (" + comm + ")");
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
    out.push_back(process_text(e->d_name));
  }
  ::closedir(proc);
  return out;
}

std::vector<std::string> lock_holders(const std::string& path) {
  std::vector<std::string> out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return out;
  // "1: FLOCK  ADVISORY  WRITE 1234 00:1b:5 0 EOF": the pid as this process
  // sees it, and the file as its file system (hex major:minor) and inode.
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string self = std::to_string(::getpid());
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiter, listed under the lock it waits for
    if (!(fields >> mode >> access >> pid >> file) || kind != "FLOCK" || file != want) continue;
    if (pid == self || pid == "0" || !all_digits(pid.c_str())) continue;
    const std::string text = process_text(pid);
    bool seen = false;
    for (const auto& o : out) seen = seen || o == text;
    if (!seen) out.push_back(text);
  }
  return out;
}

std::string holders_text(const std::vector<std::string>& holders) {
  if (holders.empty()) return "";
  std::string list;
  for (const auto& h : holders) list += (list.empty() ? "" : ", ") + h;
  return (holders.size() > 1 ? "processes " : "process ") + list;
}
