// A serial line opened raw and locked (flock) against other programs: a real tty at 9600 8N1 by
// default, or the slave side of a pseudo-terminal. Reads never block; waiting for bytes is done
// with poll(2).
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "host/line_port.h"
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

class SITEHOST_API SerialPort : public LinePort {
 public:
  // Throws SerialError when the port is missing, busy, not a tty or refuses
  // the settings.
  SerialPort(const std::string& path, const SerialSettings& settings = {});
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // Throw SerialError when the line fails or the far end hung up.
  void write_all(const unsigned char* bytes, std::size_t len) override;
  std::size_t read_some(unsigned char* buf, std::size_t cap) override;
  bool wait_readable(int timeout_ms) override;
  bool wait_readable_for(std::chrono::nanoseconds timeout) override;
  unsigned wait_events(std::chrono::nanoseconds timeout, int wake_fd) override;
  // VMIN on the tty; a system call only on a change. A refusal is left to
  // the next wait or read to report.
  void set_wake_count(std::size_t count) override;
  // 10 bits a character, 11 with parity.
  std::chrono::nanoseconds char_time() const override;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::string busy_text(bool locked) const;
  std::string path_;
  SerialSettings settings_;
  int fd_ = -1;
  TtyWakeCount wake_;
  std::size_t wake_count_ = 1;
};
