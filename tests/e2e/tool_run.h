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
  int uid = -1;                // when root: run as this user and group id
  long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored (writes fail)
};

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options = {});

struct BackgroundOptions {
  std::vector<std::string> env;    // "NAME=value" set for the tool
  bool journal_on_stderr = false;  // JOURNAL_STREAM names the tool's stderr, as under systemd
  int uid = -1;                    // when root: run as this user and group id
};

// The tool running beside the test (ravo36k sim, ravo36k serve): started at
// once, ended by a signal, killed if the test ends first.
class BackgroundTool {
 public:
  explicit BackgroundTool(const std::vector<std::string>& args,
                          const BackgroundOptions& options = {});
  ~BackgroundTool();
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  // The first line it prints on stdout, waited for up to `seconds`; empty
  // when none came.
  std::string first_line(int seconds = 20);
  // Waits up to `seconds` for `text` on stderr at or after `from`; its
  // position, or npos when it did not come.
  std::size_t wait_for_err(const std::string& text, std::size_t from = 0, int seconds = 20);
  // Waits up to `seconds` for `lines` whole lines on stdout; false when
  // they did not come.
  bool wait_for_out_lines(std::size_t lines, int seconds = 20);
  const std::string& err_so_far() const { return run_.err; }
  // Sends the signal and goes on (for the signals that do not end it).
  void signal(int signal);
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
