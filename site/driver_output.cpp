/*
 * Swaps what standard output means for the process: the constructor duplicates the real one for
 * write(), then points fd 1 at the log. Text still buffered is flushed before each switch, so it
 * lands where it was meant to. reopen_log() swaps in a fresh log later, and check_log() reports
 * lost diagnostics.
 */
#include "site/driver_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "site/output_check.h"
#include "site/tool_error.h"

DriverOutput::DriverOutput(const std::string& log_path) : log_path_(log_path) {
  const char* target = log_path.empty() ? "/dev/null" : log_path.c_str();
  const int log = ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0)
    throw ToolError("driver log " + log_path + ": cannot be opened: " + std::strerror(errno));
  std::cout.flush();
  std::fflush(stdout);
  // Takes the lowest free descriptor from 3 up, so the duplicate cannot land on a standard one.
  const int own = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0 || ::dup2(log, STDOUT_FILENO) < 0) {
    // close() may change errno, so the reason is kept first.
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
  std::cout.flush();
  std::fflush(stdout);
  if (out_) std::fclose(out_);
}

void DriverOutput::write(const std::string& text) {
  if (failed_) return;
  if (write_all(out_, text)) return;
  failed_ = true;
  throw ToolError(write_failure("standard output", errno));
}

std::string DriverOutput::reopen_log() {
  if (log_path_.empty()) return "";
  std::cout.flush();
  std::fflush(stdout);
  // Appends: a log moved aside is started afresh, one truncated by
  // copytruncate keeps its new lines.
  const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) return "driver log " + log_path_ + ": cannot be reopened: " + std::strerror(errno);
  // dup2 replaces fd 1 in one step; if it or the open fails, diagnostics keep going to the old
  // file.
  const bool moved = ::dup2(log, STDOUT_FILENO) >= 0;
  const int err = errno;
  ::close(log);
  if (!moved) return "driver log " + log_path_ + ": cannot be reopened: " + std::strerror(err);
  return "";
}

void DriverOutput::check_log() const {
  if (log_path_.empty()) return;
  const std::string failure = stdout_failure("driver log " + log_path_);
  if (!failure.empty()) throw ToolError(failure);
}
