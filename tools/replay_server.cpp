/*
 * Plays the device side of a captured conversation on a pseudo-terminal. The capture is first
 * turned into a map from each command's exact bytes to its answers. serve then loops: it writes
 * what is due, waits for input or for the next character's time, and cuts the input into frames
 * that on_command looks up. Answers pass through the outgoing_ queue, so input is still read while
 * a paced answer is going out.
 */
#include "tools/replay_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/pty_pair.h"
#include "tools/capture.h"
#include "tools/file_bytes.h"
#include "tools/tool_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Call it directly after the failed system call, since the reason is taken from errno.
[[noreturn]] void fail(const std::string& what) {
  throw ToolError("pseudo-terminal: " + what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

ReplayServer::ReplayServer(const std::string& capture_path, const ReplayOptions& options)
    : options_(options) {
  // Loading comes first, so a bad capture throws before any descriptor is open; the destructor
  // does not run when the constructor throws.
  load(capture_path);
  try {
    const sim::PtyPair pty = sim::open_pty_pair();
    master_ = pty.master;
    slave_ = pty.slave;
    slave_path_ = pty.slave_path;
  } catch (const std::runtime_error& e) {
    throw ToolError(e.what());
  }
}

ReplayServer::~ReplayServer() {
  close_fd(slave_);
  close_fd(master_);
}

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
      // Each sent command opens a new, empty slot, and received pieces are joined onto the latest
      // one. Sending X, receiving "a" and "b", then sending X again gives the list {"ab", ""}.
      // Anything received before the first command is dropped.
      answers_[command].list.emplace_back();
    } else if (!command.empty()) {
      answers_[command].list.back() += e.bytes;
    }
  }
  if (answers_.empty()) throw ToolError("capture " + path + ": no command sent in it");
}

void ReplayServer::on_command(const std::string& frame) {
  ++commands_;
  auto it = answers_.find(frame);
  if (it == answers_.end()) {
    ++unknown_;
    return;
  }
  Answers& a = it->second;
  const std::string& answer = a.list[a.next];
  a.next = (a.next + 1) % a.list.size();
  // An unanswered command still uses up its turn, but is not counted as answered.
  if (answer.empty()) return;
  ++answered_;
  // Restarts the schedule after a pause; a stale time would let a burst of characters out at once.
  // While characters are still queued, the running schedule is kept.
  if (outgoing_.empty()) next_write_ = Clock::now();
  outgoing_.insert(outgoing_.end(), answer.begin(), answer.end());
}

void ReplayServer::write_due(Clock::time_point now) {
  if (outgoing_.empty()) return;
  if (!options_.pacing) {
    const std::string bytes(outgoing_.begin(), outgoing_.end());
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
    return;
  }
  // 10 bits at 9600 baud give 1,041,666 ns. The baud rate must not be zero.
  const auto char_time =
      std::chrono::nanoseconds(1000000000ULL * options_.bits_per_char / options_.baud);
  while (!outgoing_.empty() && next_write_ <= now) {
    const char c = outgoing_.front();
    if (::write(master_, &c, 1) != 1) return;
    outgoing_.pop_front();
    // Advances from the planned time, not from now, so a late wake-up is caught up: 5 ms late
    // sends five characters.
    next_write_ += char_time;
  }
}

void ReplayServer::serve(const volatile std::sig_atomic_t* stop, const sigset_t* wait_mask) {
  while (!*stop) {
    const auto now = Clock::now();
    write_due(now);
    timespec wait{0, 100 * 1000000L};
    if (!outgoing_.empty()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next_write_ - now);
      const long long left = ns.count() < 0 ? 0 : ns.count();
      wait = {static_cast<time_t>(left / 1000000000LL), static_cast<long>(left % 1000000000LL)};
    }
    pollfd p{master_, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &wait, wait_mask);
    if (ready < 0 && errno != EINTR) fail("poll");
    if (ready <= 0 || !(p.revents & POLLIN)) continue;
    char buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      // A '~' starts afresh even inside a frame, dropping the unfinished one. The frame may span
      // several reads and keeps both '~' and '\r', because the lookup compares every byte.
      if (c == '~') {
        in_frame_ = true;
        incoming_.assign(1, c);
      } else if (in_frame_) {
        incoming_.push_back(c);
        if (c == '\r') {
          in_frame_ = false;
          on_command(incoming_);
        } else if (incoming_.size() > 8192) {
          in_frame_ = false;  // no command is this long
        }
      }
    }
  }
}

std::string ReplayServer::summary() const {
  const auto counted = [](uint64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  return "replayed " + counted(answered_, "answer") + " to " + counted(commands_, "command") +
         "; " + counted(unknown_, "command") + " not in the capture";
}
