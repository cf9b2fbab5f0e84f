#include "tools/sim/replay_server.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "site/file_bytes.h"
#include "site/tool_error.h"
#include "tools/common/capture.h"

ReplayServer::ReplayServer(const std::string& capture_path, const ReplayOptions& options) {
  load(capture_path);
  try {
    sim::LineResponder& responder = *this;
    line_ = std::make_unique<sim::LineServer>(responder, options);
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
}

ReplayServer::~ReplayServer() { line_->stop(); }

void ReplayServer::load(const std::string& path) {
  // Line by line: a capture may be long; only its answers are kept.
  FileLines lines(path);
  std::string command;  // the last command captured, its answers follow it
  for (std::string line; lines.next(line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    CaptureEntry e;
    std::string why;
    if (!parse_capture_line(line, e, why))
      throw ToolError("capture " + path + ": line " + std::to_string(lines.line_number()) + ": " +
                      why);
    if (e.sent) {
      command = e.bytes;
      answers_[command].list.emplace_back();
    } else if (!command.empty()) {
      answers_[command].list.back() += e.bytes;
    }
  }
  if (answers_.empty()) throw ToolError("capture " + path + ": no command sent in it");
}

std::vector<sim::Write> ReplayServer::heard(const unsigned char* bytes, std::size_t n) {
  std::vector<sim::Write> out;
  for (std::size_t i = 0; i < n; ++i)
    if (assembler_.feed(bytes[i]) == frame::Assembler::Event::frame)
      on_command("~" + std::string(assembler_.body(), assembler_.size()) + "\r", out);
  return out;
}

void ReplayServer::on_command(const std::string& frame, std::vector<sim::Write>& out) {
  ++commands_;
  auto it = answers_.find(frame);
  if (it == answers_.end()) {
    ++unknown_;
    return;
  }
  Answers& a = it->second;
  const std::string& answer = a.list[a.next];
  a.next = (a.next + 1) % a.list.size();
  if (answer.empty()) return;
  ++answered_;
  out.push_back({answer, 0});
}

void ReplayServer::serve(const volatile std::sig_atomic_t* stop, const sigset_t* wait_mask) {
  line_->start();
  while (!*stop) {
    const timespec wait{0, 100 * 1000000L};
    if (::ppoll(nullptr, 0, &wait, wait_mask) < 0 && errno != EINTR) {
      const std::string why = std::strerror(errno);
      line_->stop();
      throw ToolError("pseudo-terminal: poll: " + why);
    }
  }
  line_->stop();
}

std::string ReplayServer::summary() const {
  const auto counted = [](uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return "replayed " + counted(answered_, "answer") + " to " + counted(commands_, "command") +
         "; " + counted(unknown_, "command") + " not in the capture";
}
