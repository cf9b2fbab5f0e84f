/*
 * Checks setting values before they are used: a path by its file type and then by a trial open, a
 * text by scanning its bytes. Both checks return an empty string when they find no problem.
 */
#include "host/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not a file";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  return nullptr;
}

}  // namespace

std::string plain_file_problem(const std::string& path) {
  if (path.empty()) return "is empty: give a file";
  struct stat st {};
  // stat() follows symbolic links, so a link is judged by its target.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
    return std::string("cannot be reached: ") + std::strerror(errno);
  }
  if (const char* kind = kind_of(st.st_mode)) return kind;
  // O_NONBLOCK: whatever took the file's place since the stat, the open
  // does not wait for it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  ::close(fd);
  return "";
}

std::string control_character(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      // "U+007F" takes six characters and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "U+%04X", u);
      return buf;
    }
  }
  return "";
}
