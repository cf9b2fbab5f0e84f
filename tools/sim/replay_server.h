// Answers on a new pseudo-terminal from a `poll --capture` file: each command
// that arrives gets the answers captured after the same command, one after
// the other in captured order, starting over once they are used up. A
// command the capture does not hold gets no answer, as from a system that
// does not know it.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_codec.h"
#include "sim/line_server.h"

using ReplayOptions = sim::PtyOptions;

class ReplayServer : private sim::LineResponder {
 public:
  // Reads the capture and opens the pseudo-terminal. Throws ToolError
  // naming the file (and line) or the pseudo-terminal.
  ReplayServer(const std::string& capture_path, const ReplayOptions& options);
  ~ReplayServer() override;
  ReplayServer(const ReplayServer&) = delete;
  ReplayServer& operator=(const ReplayServer&) = delete;

  const std::string& slave_path() const { return line_->slave_path(); }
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
  std::vector<sim::Write> heard(const unsigned char* bytes, std::size_t n) override;
  void on_command(const std::string& frame, std::vector<sim::Write>& out);

  std::map<std::string, Answers> answers_;
  frame::Assembler assembler_;  // splits the commands as the host's frame layer would
  uint64_t commands_ = 0, answered_ = 0, unknown_ = 0;
  std::unique_ptr<sim::LineServer> line_;
};
