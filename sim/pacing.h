// The pace of a serial line: one character at a time in either direction,
// one character time each (start bit, data bits, parity, stop bits; 10 bits
// for 8N1, 1.04 ms at 9600 bit/s).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace sim {

constexpr std::chrono::nanoseconds char_time(unsigned baud, unsigned bits_per_char = 10) {
  return std::chrono::nanoseconds(baud == 0 ? 0 : 1000000000ULL * bits_per_char / baud);
}

// When characters are on a half-duplex line. A command the driver hands over
// at once holds the line for its characters' time from the moment it is
// handed over or the line is free; an answer starts once the command it
// answers has arrived, the line is free and its delay has passed; character
// k of an answer goes out k character times after its start. A zero
// character time is a line without pacing: everything at once.
class LinePace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LinePace(std::chrono::nanoseconds per_char, Clock::time_point now = Clock::now())
      : per_char_(per_char), free_(now) {}

  bool paced() const { return per_char_.count() > 0; }
  // A command of `chars` characters handed over at `now`: when its last
  // character has arrived.
  Clock::time_point command(Clock::time_point now, std::size_t chars) {
    if (!paced()) return now;
    free_ = std::max(now, free_) + per_char_ * static_cast<long>(chars);
    return free_;
  }
  // When an answer to a command that arrived at `arrived` may start.
  Clock::time_point answer_start(Clock::time_point arrived, std::chrono::milliseconds delay) const {
    return std::max(arrived, free_) + delay;
  }
  // Characters of an answer started at `start` that are due at `now`.
  std::size_t due(Clock::time_point start, Clock::time_point now, std::size_t chars) const {
    if (!paced()) return chars;
    if (now < start) return 0;
    return std::min<std::size_t>(chars, static_cast<std::size_t>((now - start) / per_char_ + 1));
  }
  // When character `k` of an answer started at `start` is due.
  Clock::time_point char_due(Clock::time_point start, std::size_t k) const {
    return start + per_char_ * static_cast<long>(k);
  }
  // An answer of `chars` characters started at `start` has gone out at `now`.
  void answered(Clock::time_point start, std::size_t chars, Clock::time_point now) {
    free_ = std::max(free_, paced() ? char_due(start, chars) : now);
  }

 private:
  std::chrono::nanoseconds per_char_;
  Clock::time_point free_;
};

}  // namespace sim
