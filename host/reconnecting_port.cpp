/*
 * Wraps a port so that a SerialError from it closes the line instead of reaching the caller. Each
 * forwarded call catches the error and goes through lost(), which drops the port and starts the
 * back-off; the caller sees only an empty result and has to look at is_open() to learn of the
 * loss. It then calls reopen_if_due() regularly, since nothing here retries by itself.
 */
#include "host/reconnecting_port.h"

#include <poll.h>

#include <algorithm>
#include <utility>

// Before C++17 these definitions are required, because std::min takes LONGEST_RETRY by reference.
constexpr std::chrono::milliseconds ReconnectingPort::FIRST_RETRY;
constexpr std::chrono::milliseconds ReconnectingPort::LONGEST_RETRY;

ReconnectingPort::ReconnectingPort(const std::string& path, const SerialSettings& settings,
                                   const SteadyClock& clock)
    : ReconnectingPort(
          path, [path, settings] { return std::make_unique<SerialPort>(path, settings); }, clock) {}

ReconnectingPort::ReconnectingPort(std::string path, Opener opener, const SteadyClock& clock)
    : path_(std::move(path)), opener_(std::move(opener)), clock_(clock) {}

ReconnectingPort::~ReconnectingPort() = default;

// A port missing at start is closed from then on: the first retry comes
// FIRST_RETRY later, as after a loss.
bool ReconnectingPort::open() {
  if (is_open()) return true;
  try {
    opened(opener_());
    return true;
  } catch (const SerialError& e) {
    lost(e);
    // lost() has just zeroed the count, so a failed first try leaves it at 1.
    ++failed_tries_;
    return false;
  }
}

bool ReconnectingPort::reopen_if_due() {
  if (is_open() || clock_.now() < next_try_) return false;
  try {
    // If the opener throws, port_ is still null and closed_at_ keeps the time of the loss.
    opened(opener_());
    return true;
  } catch (const SerialError& e) {
    ++failed_tries_;
    error_ = e.what();
    // Failed tries wait 2, 4, 8 and 16 s, and the next doubling to 32 is cut to 30.
    delay_ = std::min(delay_ * 2, LONGEST_RETRY);
    next_try_ = clock_.now() + delay_;
    return false;
  }
}

void ReconnectingPort::opened(std::unique_ptr<LinePort> port) {
  port_ = std::move(port);
  failed_tries_ = 0;
}

void ReconnectingPort::lost(const SerialError& e) {
  port_.reset();
  error_ = e.what();
  failed_tries_ = 0;
  // The back-off restarts here and not in opened(), so retry_delay() keeps its last value while
  // the port is open.
  delay_ = FIRST_RETRY;
  closed_at_ = clock_.now();
  next_try_ = closed_at_ + delay_;
}

void ReconnectingPort::write_all(const unsigned char* bytes, std::size_t len) {
  if (!port_) return;
  try {
    port_->write_all(bytes, len);
  } catch (const SerialError& e) {
    // The unsent bytes are not kept for the reopened port; a command lost here has to be sent
    // again by its owner.
    lost(e);
  }
}

std::size_t ReconnectingPort::read_some(unsigned char* buf, std::size_t cap) {
  if (!port_) return 0;
  try {
    return port_->read_some(buf, cap);
  } catch (const SerialError& e) {
    lost(e);
    return 0;
  }
}

bool ReconnectingPort::wait_readable(int timeout_ms) {
  if (!port_) {
    // Sleeps like a wait that saw nothing; a signal ends it early.
    ::poll(nullptr, 0, timeout_ms);
    return false;
  }
  try {
    return port_->wait_readable(timeout_ms);
  } catch (const SerialError& e) {
    lost(e);
    return false;
  }
}

bool ReconnectingPort::wait_readable_for(std::chrono::nanoseconds timeout) {
  if (!port_) return LinePort::wait_readable_for(timeout);
  try {
    return port_->wait_readable_for(timeout);
  } catch (const SerialError& e) {
    lost(e);
    return false;
  }
}

unsigned ReconnectingPort::wait_events(std::chrono::nanoseconds timeout, int wake_fd) {
  if (!port_) {
    if (wake_fd < 0) return LinePort::wait_readable_for(timeout) ? LINE_READY : 0;
    // ppoll rejects a negative time with EINVAL, so an overdue deadline becomes an immediate
    // check.
    if (timeout.count() < 0) timeout = std::chrono::nanoseconds(0);
    const bool forever = timeout == std::chrono::nanoseconds::max();
    // Splits nanoseconds into whole seconds and the rest: 1,500,000,000 gives 1 s and 500,000,000
    // ns.
    const timespec ts{static_cast<time_t>(timeout.count() / 1000000000),
                      static_cast<long>(timeout.count() % 1000000000)};
    pollfd p{wake_fd, POLLIN, 0};
    return ::ppoll(&p, 1, forever ? nullptr : &ts, nullptr) > 0 && (p.revents & POLLIN) != 0
               ? WAKE_READY
               : 0;
  }
  try {
    return port_->wait_events(timeout, wake_fd);
  } catch (const SerialError& e) {
    lost(e);
    return 0;
  }
}

void ReconnectingPort::set_wake_count(std::size_t count) {
  // A count set while closed is not remembered, so it has to be set again after a reopen;
  // Runtime::receive does so before each wait.
  if (!port_) return;
  try {
    port_->set_wake_count(count);
  } catch (const SerialError& e) {
    lost(e);
  }
}

std::chrono::nanoseconds ReconnectingPort::char_time() const {
  // Zero means the pace is unknown, and Runtime::receive then waits for single bytes instead of
  // runs.
  return port_ ? port_->char_time() : std::chrono::nanoseconds(0);
}
