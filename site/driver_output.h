// Keeps the plug-in's diagnostic lines apart from the tool's output: the
// plug-in writes to standard output (printf and std::cout), so fd 1 is sent
// to the driver log (or /dev/null) and the tool writes to a duplicate of the
// original standard output.
#pragma once

#include <cstdio>
#include <string>

class DriverOutput {
 public:
  // An empty path drops the diagnostics. Throws ToolError naming the log file.
  explicit DriverOutput(const std::string& log_path);
  ~DriverOutput();
  DriverOutput(const DriverOutput&) = delete;
  DriverOutput& operator=(const DriverOutput&) = delete;

  // Writes the text to the tool's own output and flushes it. Throws
  // ToolError when it cannot; later writes are dropped, so that what ends
  // the run reports the loss once.
  void write(const std::string& text);
  // Opens the driver log again by its path (after a log rotation); "" when
  // done or there is none, else the problem on one line. The old file keeps
  // what was written before.
  std::string reopen_log();
  const std::string& log_path() const { return log_path_; }
  // Throws ToolError if the driver's diagnostics could not be written to
  // the log file.
  void check_log() const;
  // A write to the tool's output has failed.
  bool failed() const { return failed_; }

 private:
  std::FILE* out_ = nullptr;
  std::string log_path_;
  bool failed_ = false;
};
