// What the runtime needs of a serial line: write to it, read what has
// arrived, wait for bytes. A SerialPort is one; a ReconnectingPort wraps one
// that may go away.
#pragma once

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
};
