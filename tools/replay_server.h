// Answers on a new pseudo-terminal from a `poll --capture` file: each command
// that arrives gets the answers captured after the same command, one after
// the other in captured order, starting over once they are used up. A
// command the capture does not hold gets no answer, as from a system that
// does not know it.
#pragma once

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct ReplayOptions {
  bool pacing = true;  // answer characters one character time apart
  unsigned baud = 9600;
  unsigned bits_per_char = 10;
};

class ReplayServer {
 public:
  // Reads the capture and opens the pseudo-terminal. Throws ToolError
  // naming the file (and line) or the pseudo-terminal.
  ReplayServer(const std::string& capture_path, const ReplayOptions& options);
  ~ReplayServer();
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  std::size_t commands_known() const { return answers_.size(); }
  // Serves until `*stop` is set; the signals blocked elsewhere are let through
  // (`wait_mask`) only while waiting, so a stop is never missed.
  void serve(const volatile std::sig_atomic_t* stop, const sigset_t* wait_mask);
  // "replayed 12 answers to 14 commands; 2 commands not in the capture".
  std::string summary() const;

 private:
  struct Answers {
    std::vector<std::string> list;  // one per captured command; empty: it went unanswered
    std::size_t next = 0;
  };
  void load(const std::string& path);
  void on_command(const std::string& frame);
  void write_due(std::chrono::steady_clock::time_point now);

  std::map<std::string, Answers> answers_;
  ReplayOptions options_;
  std::string slave_path_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the master never sees a hang-up between clients
  std::string incoming_;
  bool in_frame_ = false;
  std::deque<char> outgoing_;
  std::chrono::steady_clock::time_point next_write_{};
  uint64_t commands_ = 0, answered_ = 0, unknown_ = 0;
};
