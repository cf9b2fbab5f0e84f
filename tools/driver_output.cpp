/*
 * Separates the tool's own output from whatever else prints to stdout: the constructor points
 * descriptor 1 at a log or /dev/null and keeps a duplicate of the real stdout, which write() uses.
 */
#include "tools/driver_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "tools/tool_error.h"

DriverOutput::DriverOutput(const std::string& log_path) {
  const char* target = log_path.empty() ? "/dev/null" : log_path.c_str();
  const int log = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0)
    throw ToolError("driver log " + log_path + ": cannot be opened: " + std::strerror(errno));
  // Text already buffered must leave before the switch, or it would end up in the log.
  std::cout.flush();
  std::fflush(stdout);
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0 || ::dup2(log, STDOUT_FILENO) < 0) {
    // Saved first, because the close calls may change errno.
    const int err = errno;
    ::close(log);
    if (own >= 0) ::close(own);
    throw ToolError(std::string("cannot redirect the driver's output: ") + std::strerror(err));
  }
  ::close(log);
  out_ = ::fdopen(own, "w");
  if (!out_) {
    ::close(own);
    throw ToolError("cannot open the tool's output");
  }
}

DriverOutput::~DriverOutput() {
  // Pushes out what is still buffered for the log.
  std::cout.flush();
  std::fflush(stdout);
  if (out_) std::fclose(out_);
}

void DriverOutput::write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}
