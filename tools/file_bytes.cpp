/*
 * Reads and writes whole files, turning failures into ToolErrors that name the path. Writing goes
 * through a temporary file beside the target, so readers of the path see either the old content or
 * the complete new one.
 */
#include "tools/file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/tool_error.h"

std::string read_file(const std::string& path) {
  std::ostringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
    return text.str();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw ToolError(path + ": " + std::strerror(errno));
  // Opening a directory for reading can succeed on Linux, so it is ruled out here.
  if (S_ISDIR(st.st_mode)) throw ToolError(path + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(path + ": " + std::strerror(errno));
  text << in.rdbuf();
  if (in.bad()) throw ToolError(path + ": cannot be read");
  return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError(path + ": cannot be written: " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
    // after it.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      throw ToolError(path + ": cannot be written");
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    throw ToolError(path + ": cannot be written: " + std::strerror(err));
  }
}
