// A serial line that outlives its port. A USB adapter unplugged, a line
// hung up or failing with EIO, a port missing at start: the port is closed
// instead of the failure reaching the runtime, and reopen_if_due() opens it
// again with back-off (1 s after the loss, doubling to at most 30 s between
// tries). While closed, writes go nowhere, reads give nothing and a wait
// just sleeps, so the loop around it keeps its pace.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "host/clock.h"
#include "host/line_port.h"
#include "host/serial_port.h"
#include "host/sitehost_api.h"

class SITEHOST_API ReconnectingPort : public LinePort {
 public:
  // Opens the port; throws SerialError naming the port and what is wrong.
  using Opener = std::function<std::unique_ptr<LinePort>()>;
  static constexpr std::chrono::milliseconds FIRST_RETRY{1000};
  static constexpr std::chrono::milliseconds LONGEST_RETRY{30000};

  // Opens `path` with `settings` each time. Nothing is opened until open().
  ReconnectingPort(const std::string& path, const SerialSettings& settings,
                   const SteadyClock& clock = SystemSteadyClock::instance());
  ReconnectingPort(std::string path, Opener opener,
                   const SteadyClock& clock = SystemSteadyClock::instance());
  ~ReconnectingPort() override;

  const std::string& path() const { return path_; }
  bool is_open() const { return port_ != nullptr; }
  // Tries at once; true when the port is open (now or already).
  bool open();
  // While closed and the back-off has passed: one try. True when it opened.
  bool reopen_if_due();
  // Why the port closed or the last try failed, as one line.
  const std::string& last_error() const { return error_; }
  // Tries that failed since the port was last open.
  unsigned failed_tries() const { return failed_tries_; }
  // When the port closed (or the first try failed).
  SteadyClock::time_point closed_at() const { return closed_at_; }
  std::chrono::milliseconds retry_delay() const { return delay_; }

  void write_all(const unsigned char* bytes, std::size_t len) override;
  std::size_t read_some(unsigned char* buf, std::size_t cap) override;
  bool wait_readable(int timeout_ms) override;
  bool wait_readable_for(std::chrono::nanoseconds timeout) override;
  // While closed: sleeps until the time-out or the other descriptor.
  unsigned wait_events(std::chrono::nanoseconds timeout, int wake_fd) override;
  void set_wake_count(std::size_t count) override;
  std::chrono::nanoseconds char_time() const override;

 private:
  void opened(std::unique_ptr<LinePort> port);
  void lost(const SerialError& e);

  std::string path_;
  Opener opener_;
  const SteadyClock& clock_;
  std::unique_ptr<LinePort> port_;
  std::string error_;
  unsigned failed_tries_ = 0;
  std::chrono::milliseconds delay_ = FIRST_RETRY;
  SteadyClock::time_point closed_at_{};
  SteadyClock::time_point next_try_{};
};
