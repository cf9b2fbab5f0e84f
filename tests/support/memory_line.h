// A serial line in memory on a virtual clock, for tests of the runtime
// without ptys or threads. The test is the far end: it sees each command
// written (on_write) and schedules bytes to arrive at virtual moments, and
// actions (work from "another thread") to happen at given moments. A wait
// moves the clock to the moment it ends: when the bytes it waits for have
// arrived (as many as the wake count asks), when an action made the other
// descriptor readable, or at its time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "host/line_port.h"

class MemoryLine : public LinePort {
 public:
  // 9600 bit/s, 10 bits a character.
  static constexpr std::chrono::nanoseconds NINE_K_SIX{1041666};

  explicit MemoryLine(VirtualClock& clock, std::chrono::nanoseconds char_time = NINE_K_SIX)
      : clock_(clock), char_time_(char_time) {}

  // The far end: called with each command as it is written.
  std::function<void(const std::string& command)> on_write;
  // `bytes` begin to arrive `after` from now, one every `spacing`
  // (0: all at once).
  void arrive(std::chrono::nanoseconds after, const std::string& bytes,
              std::chrono::nanoseconds spacing);
  // ... at the line's pace.
  void arrive(std::chrono::nanoseconds after, const std::string& bytes) {
    arrive(after, bytes, char_time_);
  }
  // `action` runs `after` from now, inside the wait that spans that moment.
  void at(std::chrono::nanoseconds after, std::function<void()> action);

  const std::string& written() const { return written_; }
  // Bytes scheduled that have not arrived yet.
  std::size_t still_coming() const { return pending_.size() - arrived(); }
  // Waits that ended with bytes to read: the loop's wake-ups for the line.
  uint64_t line_wakes() const { return line_wakes_; }
  uint64_t waits() const { return waits_; }

  void write_all(const unsigned char* bytes, std::size_t len) override;
  std::size_t read_some(unsigned char* buf, std::size_t cap) override;
  bool wait_readable(int timeout_ms) override;
  bool wait_readable_for(std::chrono::nanoseconds timeout) override;
  unsigned wait_events(std::chrono::nanoseconds timeout, int wake_fd) override;
  void set_wake_count(std::size_t count) override { wake_count_ = count < 1 ? 1 : count; }
  std::chrono::nanoseconds char_time() const override { return char_time_; }

 private:
  using Time = SteadyClock::time_point;
  std::size_t arrived() const;
  void move_to(Time t);

  VirtualClock& clock_;
  std::chrono::nanoseconds char_time_;
  std::multimap<Time, unsigned char> pending_;  // bytes by their arrival
  std::multimap<Time, std::function<void()>> actions_;
  std::string written_;
  std::size_t wake_count_ = 1;
  uint64_t line_wakes_ = 0;
  uint64_t waits_ = 0;
};

// A wall clock that follows a virtual steady clock, its coarse reading
// moving in 4-ms ticks; it starts a little after a whole second.
class VirtualWall : public WallClock {
 public:
  explicit VirtualWall(const VirtualClock& clock) : clock_(clock) {}
  std::chrono::nanoseconds precise() const override;
  std::chrono::nanoseconds coarse() const override;
  std::chrono::nanoseconds coarse_resolution() const override;

 private:
  const VirtualClock& clock_;
};
