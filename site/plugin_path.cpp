/*
 * Builds candidate paths from the folder of the running executable, so the current directory
 * matters only when that folder cannot be found. The two candidate functions list paths without
 * checking them; default_plugin_path and shipped_file take the first that is there and differ on a
 * miss, the one throwing, the other returning an empty string.
 */
#include "site/plugin_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "site/tool_error.h"

#ifndef RAVO_PLUGIN_DIR
#define RAVO_PLUGIN_DIR "lib/ravo36k"
#endif
#ifndef RAVO_DATA_DIR
#define RAVO_DATA_DIR "share/ravo36k"
#endif

namespace {

constexpr const char* PLUGIN_NAME = "ravo36k_419.so";

std::string exe_dir() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the count it returns.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat st {};
  // A folder of the same name does not count as the file.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An installed folder: absolute as configured, else under the prefix that
// holds the tool's bin/.
std::string installed(const std::string& dir, const std::string& configured) {
  // With the tool in /opt/x/bin, lib/ravo36k becomes /opt/x/bin/../lib/ravo36k.
  return configured.rfind('/', 0) == 0 ? configured : dir + "/../" + configured;
}

}  // namespace

std::vector<std::string> plugin_candidates() {
  const std::string dir = exe_dir();
  return {dir + "/" + PLUGIN_NAME, installed(dir, RAVO_PLUGIN_DIR) + "/" + PLUGIN_NAME};
}

std::string default_plugin_path() {
  const std::vector<std::string> tried = plugin_candidates();
  for (const std::string& path : tried)
    if (exists(path)) return path;
  std::string list;
  for (const std::string& path : tried) list += (list.empty() ? "" : ", ") + path;
  throw ToolError(std::string("plug-in ") + PLUGIN_NAME + " not found (tried " + list +
                  "); give --plugin PATH");
}

std::vector<std::string> data_dir_candidates() {
  const std::string dir = exe_dir();
  return {dir + "/share/ravo36k", installed(dir, RAVO_DATA_DIR)};
}

std::string shipped_file(const std::string& relative) {
  for (const std::string& dir : data_dir_candidates())
    if (exists(dir + "/" + relative)) return dir + "/" + relative;
  return "";
}
