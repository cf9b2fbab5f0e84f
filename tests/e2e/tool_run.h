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
};

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
