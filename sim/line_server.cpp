/*
 * Runs one thread that alternates between writing the answers that are due and waiting for input,
 * a stop request or the next character time. Input passes through the pacing rule to the
 * responder, and the writes it returns join a queue that is sent strictly in order. The queue
 * belongs to the thread, so no lock is needed; start() and stop() reach the thread only through
 * the wake-up pipe and join.
 */
#include "sim/line_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/pacing.h"
#include "sim/pty_pair.h"

namespace sim {
namespace {

// Resets the descriptor to -1, so a repeated call does nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

LineResponder::~LineResponder() = default;
LineObserver::~LineObserver() = default;
void LineObserver::command_read(const unsigned char*, std::size_t, LineClock::time_point) {}
void LineObserver::answer_written(LineClock::time_point) {}

struct LineServer::Pending {
  std::string bytes;
  unsigned delay_ms = 0;
  LineClock::time_point arrived;  // the command it answers has finished arriving
  LineClock::time_point start{};  // set when it reaches the head of the queue
  bool started = false;
  std::size_t written = 0;
};

LineServer::LineServer(LineResponder& responder, PtyOptions options, LineObserver* observer)
    : responder_(responder), options_(options), observer_(observer), pace_(pace_per_char()) {
  PtyPair pty = open_pty_pair();
  master_ = pty.master;
  slave_ = pty.slave;
  slave_path_ = pty.slave_path;
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Saved before the cleanup, which may change errno. The destructor does not run when a
    // constructor throws, so the pair is closed by hand here.
    const std::string why = std::strerror(errno);
    close_pty_pair(pty);
    throw std::runtime_error("pseudo-terminal: pipe: " + why);
  }
}

LineServer::~LineServer() {
  // The thread uses these descriptors, so it must have ended before they are closed.
  stop();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  close_fd(slave_);
  close_fd(master_);
}

std::chrono::nanoseconds LineServer::pace_per_char() const {
  return options_.pacing ? char_time(options_.baud, options_.bits_per_char)
                         : std::chrono::nanoseconds(0);
}

void LineServer::start() {
  if (thread_.joinable()) return;
  char drain[16];
  // run() leaves the byte from stop() in the pipe; unread, it would end the new thread at once.
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  thread_ = std::thread(&LineServer::run, this);
}

void LineServer::stop() {
  if (!thread_.joinable()) return;
  const char one = 1;
  while (::write(wake_[1], &one, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void LineServer::run() {
  std::deque<Pending> queue;
  // Starts afresh, so line time booked in an earlier run does not delay this one.
  pace_ = LinePace(pace_per_char(), LineClock::now());
  for (;;) {
    const LineClock::duration wait = serve_output(queue);
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}};
    // ppoll: poll's millisecond is too coarse for a character time.
    timespec ts{};
    // A null timeout waits without limit, which is right when nothing is queued.
    const timespec* timeout = nullptr;
    if (wait != LineClock::duration::max()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    // Data comes before a hang-up, so characters already written by the driver are still read.
    if ((fds[1].revents & POLLIN) != 0) {
      read_input(queue);
    } else if (fds[1].revents != 0) {
      ::poll(fds, 1, 50);  // a hang-up without data: do not spin
      if (fds[0].revents != 0) return;
    }
  }
}

// Writes what is due; returns how long to wait before more is due.
LineClock::duration LineServer::serve_output(std::deque<Pending>& queue) {
  while (!queue.empty()) {
    Pending& p = queue.front();
    const LineClock::time_point now = LineClock::now();
    if (!p.started) {
      // Fixed once, at the head of the queue, because only then is it known when the previous
      // answer freed the line.
      p.start = pace_.answer_start(p.arrived, std::chrono::milliseconds(p.delay_ms));
      p.started = true;
    }
    if (now < p.start) return p.start - now;
    // The first character is due at the start itself: at 9600 baud and 10 bits, 3.2 ms after the
    // start makes 4 due.
    const std::size_t due = pace_.due(p.start, now, p.bytes.size());
    if (due > p.written) {
      const ssize_t n = ::write(master_, p.bytes.data() + p.written, due - p.written);
      // A full buffer or an interrupted call keeps the answer for another try.
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        queue.pop_front();  // the line is gone; nobody will read this answer
        continue;
      }
      if (n > 0) p.written += static_cast<std::size_t>(n);
      if (p.written < due) return std::chrono::milliseconds(5);  // buffer full: a slow reader
    }
    // Sleeps until the next unsent character: with 4 sent, until 4 character times after the
    // start.
    if (p.written < p.bytes.size()) return pace_.char_due(p.start, p.written) - now;
    // Books the answer's full line time before the next one computes its start.
    pace_.answered(p.start, p.bytes.size(), now);
    if (observer_ != nullptr) observer_->answer_written(LineClock::now());
    queue.pop_front();
  }
  return LineClock::duration::max();
}

void LineServer::read_input(std::deque<Pending>& queue) {
  unsigned char buf[512];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return;
  const LineClock::time_point now = LineClock::now();
  if (observer_ != nullptr) observer_->command_read(buf, static_cast<std::size_t>(n), now);
  // The pseudo-terminal hands over at once what a real line carries one
  // character time per character: the command holds the line that long.
  const LineClock::time_point arrived = pace_.command(now, static_cast<std::size_t>(n));
  // All writes for this input share one arrival time; their delays count from there or from when
  // the line is free, whichever is later.
  for (Write& w : responder_.heard(buf, static_cast<std::size_t>(n)))
    queue.push_back({std::move(w.bytes), w.delay_ms, arrived});
}

}  // namespace sim
