/*
 * Plays a serial line on a virtual clock. arrive and at queue bytes and actions by the moment they
 * are due, wait_events moves the clock from one such moment to the next, and read_some hands out
 * the bytes that are due by then. Within this class only a wait moves the clock, so later bytes
 * stay unread until one spans them.
 */
#include "tests/support/memory_line.h"

#include <poll.h>

#include <stdexcept>

constexpr std::chrono::nanoseconds MemoryLine::NINE_K_SIX;

namespace {

bool readable(int fd) {
  // wait_readable_for passes -1 when there is no descriptor to watch.
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

void MemoryLine::arrive(std::chrono::nanoseconds after, const std::string& bytes,
                        std::chrono::nanoseconds spacing) {
  Time t = clock_.now() + after;
  for (char c : bytes) {
    // Equal moments keep their order of insertion, so bytes sent with spacing 0 still arrive in
    // sequence.
    pending_.emplace(t, static_cast<unsigned char>(c));
    t += spacing;
  }
}

void MemoryLine::at(std::chrono::nanoseconds after, std::function<void()> action) {
  actions_.emplace(clock_.now() + after, std::move(action));
}

void MemoryLine::write_all(const unsigned char* bytes, std::size_t len) {
  const std::string command(bytes, bytes + len);
  written_ += command;
  // Runs before write_all returns, so a test can schedule the answer from inside it.
  if (on_write) on_write(command);
}

std::size_t MemoryLine::arrived() const {
  std::size_t n = 0;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= clock_.now(); ++it) ++n;
  return n;
}

std::size_t MemoryLine::read_some(unsigned char* buf, std::size_t cap) {
  std::size_t n = 0;
  while (n < cap && !pending_.empty() && pending_.begin()->first <= clock_.now()) {
    buf[n++] = pending_.begin()->second;
    pending_.erase(pending_.begin());
  }
  return n;
}

bool MemoryLine::wait_readable(int timeout_ms) {
  return wait_readable_for(std::chrono::milliseconds(timeout_ms));
}

bool MemoryLine::wait_readable_for(std::chrono::nanoseconds timeout) {
  return (wait_events(timeout, -1) & LINE_READY) != 0;
}

void MemoryLine::move_to(Time t) {
  if (t > clock_.now()) clock_.advance(t - clock_.now());
}

unsigned MemoryLine::wait_events(std::chrono::nanoseconds timeout, int wake_fd) {
  ++waits_;
  const bool forever = timeout == std::chrono::nanoseconds::max();
  const Time end = forever ? Time::max() : clock_.now() + timeout;
  for (;;) {
    // Fewer bytes than the wake count do not end the wait, yet read_some can still fetch them
    // after a time-out.
    const bool line = arrived() >= wake_count_;
    if (line) ++line_wakes_;
    const unsigned events = (line ? LINE_READY : 0) | (readable(wake_fd) ? WAKE_READY : 0);
    if (events) return events;
    // When the byte that completes the wake count arrives, or the next action.
    Time next = Time::max();
    // With a wake count of 8 this is the eighth byte's arrival, which skips seven pointless stops.
    if (pending_.size() >= wake_count_) next = std::next(pending_.begin(), wake_count_ - 1)->first;
    if (!actions_.empty()) next = std::min(next, actions_.begin()->first);
    if (next > end) {
      if (forever) throw std::logic_error("MemoryLine: a wait without end and nothing to come");
      move_to(end);
      return 0;
    }
    move_to(next);
    if (!actions_.empty() && actions_.begin()->first <= clock_.now()) {
      // Taken out of the queue before it runs, because the action may call at and change which
      // entry is first.
      std::function<void()> action = std::move(actions_.begin()->second);
      actions_.erase(actions_.begin());
      action();
    }
  }
}

std::chrono::nanoseconds VirtualWall::precise() const {
  // 2026-12-18 00:00:00.010 UTC, moving with the virtual clock.
  return std::chrono::seconds(1797552000) + std::chrono::milliseconds(10) +
         clock_.now().time_since_epoch();
}

std::chrono::nanoseconds VirtualWall::coarse() const {
  const auto tick = coarse_resolution();
  // Integer division rounds down to a whole tick: 10 ms past the second reads as 8 ms.
  return precise() / tick * tick;
}

std::chrono::nanoseconds VirtualWall::coarse_resolution() const {
  return std::chrono::milliseconds(4);
}
