#include "tools/serve/serve_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

bool names_stream(const char* journal_stream, int fd) {
  if (journal_stream == nullptr || *journal_stream == '\0') return false;
  uintmax_t dev = 0, ino = 0;
  char rest = 0;
  if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%c", &dev, &ino, &rest) != 2)
    return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == dev && static_cast<uintmax_t>(st.st_ino) == ino;
}

ServeLog::ServeLog(bool verbose, int fd)
    : verbose_(verbose), fd_(fd), journal_(names_stream(std::getenv("JOURNAL_STREAM"), fd)) {}

void ServeLog::write(LogPriority priority, const std::string& text) {
  if (priority == LogPriority::debug && !verbose_) return;
  std::string line;
  if (journal_) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  line += text;
  line += '\n';
  // One write per line, so lines from a signal-time stop never interleave.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the run goes on
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
