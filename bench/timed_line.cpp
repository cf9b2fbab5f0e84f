#include "bench/timed_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "sim/pacing.h"
#include "sim/pty_pair.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("pseudo-terminal: " + what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct TimedLine::Pending {
  std::string bytes;
  Clock::time_point start;
  std::size_t written = 0;
};

TimedLine::TimedLine(std::vector<sim::Simulator> simulators, unsigned baud)
    : simulators_(std::move(simulators)), per_char_(sim::char_time(baud)) {
  try {
    const sim::PtyPair pty = sim::open_pty_pair();
    master_ = pty.master;
    slave_ = pty.slave;
    slave_path_ = pty.slave_path;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
  } catch (...) {
    close_fd(master_);
    close_fd(slave_);
    throw;
  }
}

TimedLine::~TimedLine() {
  stop();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  close_fd(slave_);
  close_fd(master_);
}

void TimedLine::start() {
  if (!thread_.joinable()) thread_ = std::thread(&TimedLine::run, this);
}

void TimedLine::stop() {
  if (!thread_.joinable()) return;
  const char one = 1;
  while (::write(wake_[1], &one, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void TimedLine::run() {
  std::deque<Pending> queue;
  Clock::time_point line_free = Clock::now();
  Clock::time_point answer_end{};
  bool after_answer = false;  // the next command read is timed
  std::string command;        // the characters of that command so far
  Clock::time_point command_in{};
  for (;;) {
    // Write what is due; the answer at the head starts when the line is free.
    int timeout_ms = -1;
    while (!queue.empty()) {
      Pending& p = queue.front();
      const Clock::time_point now = Clock::now();
      if (p.start < line_free) p.start = line_free;
      if (now < p.start) {
        timeout_ms = 0;
        break;
      }
      const auto due = std::min<std::size_t>(
          p.bytes.size(), static_cast<std::size_t>((now - p.start) / per_char_ + 1));
      if (due > p.written) {
        const ssize_t n = ::write(master_, p.bytes.data() + p.written, due - p.written);
        if (n > 0) p.written += static_cast<std::size_t>(n);
      }
      if (p.written < p.bytes.size()) {
        timeout_ms = 0;  // the next character is due within a character time
        break;
      }
      answer_end = Clock::now();
      after_answer = true;
      command.clear();
      line_free = p.start + per_char_ * static_cast<long>(p.bytes.size());
      queue.pop_front();
    }
    // Sleep until input or the next character: poll's millisecond is too
    // coarse for a character time, so ppoll with the exact time left.
    timespec ts{};
    const timespec* wait = nullptr;
    if (timeout_ms == 0 && !queue.empty()) {
      const Pending& p = queue.front();
      const Clock::time_point next =
          std::max(p.start, line_free) + per_char_ * static_cast<long>(p.written);
      const auto ns = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      wait = &ts;
    }
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}};
    if (::ppoll(fds, 2, wait, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) == 0) continue;
    const Clock::time_point in = Clock::now();
    unsigned char buf[512];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    if (after_answer) {
      if (command.empty()) command_in = in;
      command.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
      const std::size_t soi = command.find('~');
      if (soi != std::string::npos && command.size() >= soi + 9) {
        // SOI VER ADR CID1 CID2: a 40H/41H starts a cycle after an idle line.
        if (command.compare(soi + 5, 4, "4041") != 0)
          turnaround_us_.push_back(
              std::chrono::duration<double, std::micro>(command_in - answer_end).count());
        after_answer = false;
      }
    }
    for (sim::Simulator& s : simulators_)
      for (sim::Write& w : s.feed(buf, static_cast<std::size_t>(n)))
        queue.push_back({std::move(w.bytes), in, 0});
  }
}

}  // namespace bench
