// A serial line opened raw and exclusively: a real tty at 9600 8N1 by default,
// or the slave side of a pseudo-terminal. Reads never block; waiting for
// bytes is done with poll(2).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "host/sitehost_api.h"
#include "host/tty_wake.h"

struct SITEHOST_API SerialSettings {
  enum class Parity { none, odd, even };
  int baud = 9600;
  Parity parity = Parity::none;
};

// One line naming the port and what is wrong with it.
class SITEHOST_API SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "none", "odd" or "even"; false for anything else.
SITEHOST_API bool parse_parity(const std::string& text, SerialSettings::Parity& out);
// True when `baud` is a speed termios can set.
SITEHOST_API bool supported_baud(int baud);

class SITEHOST_API SerialPort {
 public:
  // Throws SerialError when the port is missing, busy, not a tty or refuses
  // the settings.
  SerialPort(const std::string& path, const SerialSettings& settings = {});
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Writes every byte, waiting while the output queue is full.
  void write_all(const unsigned char* bytes, std::size_t len);
  // The bytes available now, at most `cap`; 0 when there are none.
  std::size_t read_some(unsigned char* buf, std::size_t cap);
  // True when bytes can be read within `timeout_ms`; false on time-out or
  // when a signal interrupted the wait.
  bool wait_readable(int timeout_ms);
  bool wait_readable(std::chrono::nanoseconds timeout);
  // From now on a wait returns only once `count` bytes (1 to 255) are waiting,
  // or on time-out: the kernel gathers a run of characters instead of
  // waking the reader for each (VMIN). Costs a system call only on a change.
  void set_wake_count(std::size_t count);
  // One character's time on the line at its settings (10 bits, 11 with parity).
  std::chrono::nanoseconds char_time() const;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::string path_;
  SerialSettings settings_;
  int fd_ = -1;
  TtyWakeCount wake_;
  std::size_t wake_count_ = 1;
};
