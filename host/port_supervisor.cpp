/*
 * Compares the port's real state with open_, the state last passed on, so that a change reaches
 * the devices and the listener once. start() comes first; tick() then handles a loss and a due
 * reopening, possibly both in one call. A failed start() leaves open_ false, so tick() goes
 * straight to reopening.
 */
#include "host/port_supervisor.h"

PortSupervisor::Listener::~Listener() = default;

PortSupervisor::PortSupervisor(ReconnectingPort& port, Runtime& runtime, Listener& listener,
                               const SteadyClock& clock)
    : port_(port), runtime_(runtime), listener_(listener), clock_(clock) {}

bool PortSupervisor::start() {
  open_ = port_.open();
  if (!open_) {
    listener_.port_closed(port_, true);
    close_devices();
  }
  return open_;
}

void PortSupervisor::tick() {
  if (open_ && !port_.is_open()) {
    open_ = false;
    listener_.port_closed(port_, false);
    close_devices();
  }
  if (open_) return;
  // Read before the reopening; the try that succeeds is the + 1 below, so 2 failures report 3
  // tries.
  const unsigned failed = port_.failed_tries();
  if (!port_.reopen_if_due()) return;
  open_ = true;
  for (std::size_t i = 0; i < runtime_.size(); ++i) runtime_.device(i).port_back();
  const auto closed_for =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - port_.closed_at());
  listener_.port_opened(port_, closed_for, failed + 1);
}

void PortSupervisor::close_devices() {
  for (std::size_t i = 0; i < runtime_.size(); ++i) runtime_.device(i).port_lost();
}
