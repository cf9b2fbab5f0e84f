// What the runtime needs of a serial line: write to it, read what has
// arrived, wait for bytes. A SerialPort is one; a ReconnectingPort wraps one
// that may go away.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/sitehost_api.h"

class SITEHOST_API LinePort {
 public:
  virtual ~LinePort();
  // Writes every byte, waiting while the output queue is full.
  virtual void write_all(const unsigned char* bytes, std::size_t len) = 0;
  // The bytes available now, at most `cap`; 0 when there are none.
  virtual std::size_t read_some(unsigned char* buf, std::size_t cap) = 0;
  // True when bytes can be read within `timeout_ms`; false on time-out or
  // when a signal interrupted the wait.
  virtual bool wait_readable(int timeout_ms) = 0;
  // The same to the nanosecond; by default rounded up to a millisecond.
  virtual bool wait_readable_for(std::chrono::nanoseconds timeout);
  // What ended a wait_events(): bits of bytes to read and of the other
  // descriptor being readable; none on time-out or a signal.
  static constexpr unsigned LINE_READY = 1;
  static constexpr unsigned WAKE_READY = 2;
  // As wait_readable_for, and also returns once `wake_fd` (-1: none) is
  // readable, so one sleep waits for the line and for work from elsewhere.
  // By default the other descriptor is not watched.
  virtual unsigned wait_events(std::chrono::nanoseconds timeout, int wake_fd);
  // From now on a wait returns only once `count` bytes (1 to 255) are
  // waiting, or on time-out, so a run of characters costs one wake-up, not
  // one each. By default nothing changes: waits return on the first byte.
  virtual void set_wake_count(std::size_t count);
  // One character's time on the line; zero where it is not known (then the
  // runtime reads character by character).
  virtual std::chrono::nanoseconds char_time() const;
};
