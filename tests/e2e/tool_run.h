// Runs the ravo36k tool as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ToolRun {
  int exit_code = -1;  // -1: killed by a signal or not started
  std::string out;
  std::string err;
  bool timed_out = false;
};

struct ToolRunOptions {
  int limit_seconds = 90;      // killed after this long
  std::string interrupt_when;  // SIGINT once stdout holds this text
  std::string program;         // another copy of the tool; empty: the one built
  std::string stdout_path;     // standard output goes to this file (e.g. /dev/full), not to `out`
};

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// The tool running beside the test (ravo36k sim): started at once, ended by
// a signal, killed if the test ends first.
class BackgroundTool {
 public:
  explicit BackgroundTool(const std::vector<std::string>& args);
  ~BackgroundTool();
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  // The first line it prints on stdout, waited for up to `seconds`; empty
  // when none came.
  std::string first_line(int seconds = 20);
  // Sends the signal, waits for the end, and returns all it printed.
  ToolRun stop(int signal, int seconds = 20);

 private:
  bool read_some(int timeout_ms);
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  ToolRun run_;
};

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
