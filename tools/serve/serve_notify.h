// What `ravo36k serve` tells systemd (Type=notify): READY=1 once the site
// is loaded and the line is served, STATUS= with the link and cycles of its
// devices, WATCHDOG=1 from the main loop (twice per WatchdogSec) so a stuck
// loop is restarted, STOPPING=1 at the end. Outside systemd it does nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ServiceNotifier {
 public:
  ServiceNotifier();

  void ready(const std::string& status);
  // Sent when it differs from the last status sent.
  void status(const std::string& status);
  // From the main loop: WATCHDOG=1 when half the watchdog interval has passed.
  void loop_alive();
  void stopping(const std::string& status);

  bool watchdog_enabled() const { return watchdog_.count() > 0; }

 private:
  void send(const std::string& state);
  std::string status_;
  std::chrono::microseconds watchdog_{0};
  std::chrono::steady_clock::time_point last_ping_{};
};
