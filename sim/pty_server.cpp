#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sim/pacing.h"
#include "sim/pty_pair.h"

namespace sim {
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

struct PtyServer::Pending {
  std::string bytes;
  unsigned delay_ms = 0;
  Clock::time_point arrived;
  Clock::time_point start{};  // set when it reaches the head of the queue
  bool started = false;
  std::size_t written = 0;
};

PtyServer::PtyServer(Simulator simulator, Options options)
    : PtyServer(std::vector<Simulator>{std::move(simulator)}, options) {}

PtyServer::PtyServer(std::vector<Simulator> simulators, Options options)
    : simulators_(std::move(simulators)), options_(options) {
  try {
    const PtyPair pty = open_pty_pair();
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

PtyServer::~PtyServer() {
  stop();
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  close_fd(slave_);
  close_fd(master_);
}

void PtyServer::start() {
  if (thread_.joinable()) return;
  char drain[16];
  while (::read(wake_[0], drain, sizeof drain) > 0) {
  }
  thread_ = std::thread(&PtyServer::run, this);
}

void PtyServer::stop() {
  if (!thread_.joinable()) return;
  const char one = 1;
  while (::write(wake_[1], &one, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void PtyServer::inspect(const std::function<void(const std::vector<Simulator>&)>& look) const {
  std::lock_guard<std::mutex> lock(mutex_);
  look(simulators_);
}

void PtyServer::run() {
  std::deque<Pending> queue;
  line_free_ = Clock::now();
  for (;;) {
    const Clock::duration wait = serve_output(queue);
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {master_, POLLIN, 0}};
    timespec ts{};
    const timespec* timeout = nullptr;
    if (wait != Clock::duration::max()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      read_input(queue);
    } else if (fds[1].revents != 0) {
      ::poll(fds, 1, 50);  // a hang-up without data: do not spin
      if (fds[0].revents != 0) return;
    }
  }
}

// Writes what is due; returns how long to wait before more is due.
Clock::duration PtyServer::serve_output(std::deque<Pending>& queue) {
  const auto per_char = char_time(options_.baud, options_.bits_per_char);
  const bool paced = options_.pacing && per_char.count() > 0;
  while (!queue.empty()) {
    Pending& p = queue.front();
    const Clock::time_point now = Clock::now();
    if (!p.started) {
      p.start = std::max(p.arrived, line_free_) + std::chrono::milliseconds(p.delay_ms);
      p.started = true;
    }
    if (now < p.start) return p.start - now;
    std::size_t due = p.bytes.size();
    if (paced) {
      const auto chars = (now - p.start) / per_char + 1;
      due = std::min<std::size_t>(due, static_cast<std::size_t>(chars));
    }
    if (due > p.written) {
      const ssize_t n = ::write(master_, p.bytes.data() + p.written, due - p.written);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        queue.pop_front();  // the line is gone; nobody will read this answer
        continue;
      }
      if (n > 0) p.written += static_cast<std::size_t>(n);
      if (p.written < due) return std::chrono::milliseconds(5);  // buffer full: a slow reader
    }
    if (p.written < p.bytes.size()) return p.start + per_char * static_cast<long>(p.written) - now;
    line_free_ = paced ? p.start + per_char * static_cast<long>(p.bytes.size()) : now;
    queue.pop_front();
  }
  return Clock::duration::max();
}

void PtyServer::read_input(std::deque<Pending>& queue) {
  unsigned char buf[512];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) return;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (Simulator& sim : simulators_)
    for (Write& w : sim.feed(buf, static_cast<std::size_t>(n)))
      queue.push_back({std::move(w.bytes), w.delay_ms, now});
}

}  // namespace sim
