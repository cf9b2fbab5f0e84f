#include "tools/serve/serve_notify.h"

#include <systemd/sd-daemon.h>

ServiceNotifier::ServiceNotifier() {
  uint64_t usec = 0;
  // The interval applies only to this process (WATCHDOG_PID, when set, names it).
  if (sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotifier::send(const std::string& state) { sd_notify(0, state.c_str()); }

void ServiceNotifier::ready(const std::string& status) {
  status_ = status;
  send("READY=1\nSTATUS=" + status);
  last_ping_ = std::chrono::steady_clock::now();
  if (watchdog_enabled()) send("WATCHDOG=1");
}

void ServiceNotifier::status(const std::string& status) {
  if (status == status_) return;
  status_ = status;
  send("STATUS=" + status);
}

void ServiceNotifier::loop_alive() {
  if (!watchdog_enabled()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ping_ < watchdog_ / 2) return;
  last_ping_ = now;
  send("WATCHDOG=1");
}

void ServiceNotifier::stopping(const std::string& status) { send("STOPPING=1\nSTATUS=" + status); }
