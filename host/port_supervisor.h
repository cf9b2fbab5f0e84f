// Keeps the devices of a runtime in step with a ReconnectingPort: when the
// port closes, every device abandons the command on the line, goes link
// down and stops polling; once the port opens again they poll on where they
// were. Each change of the port is reported once, not each try.
#pragma once

#include <chrono>
#include <cstddef>

#include "host/reconnecting_port.h"
#include "host/runtime.h"
#include "host/sitehost_api.h"

class SITEHOST_API PortSupervisor {
 public:
  class Listener {
   public:
    virtual ~Listener();
    // The port closed (`at_start`: it could not be opened at all);
    // last_error() says why.
    virtual void port_closed(const ReconnectingPort& port, bool at_start) = 0;
    // The port is open again after `closed_for` and `tries` tries.
    virtual void port_opened(const ReconnectingPort& port, std::chrono::milliseconds closed_for,
                             unsigned tries) = 0;
  };

  PortSupervisor(ReconnectingPort& port, Runtime& runtime, Listener& listener,
                 const SteadyClock& clock = SystemSteadyClock::instance());

  // Once the devices are added: opens the port. False when it is not there
  // (the devices wait for it, link down).
  bool start();
  // Between turns of the runtime: notices a loss, tries to reopen when due.
  void tick();

 private:
  void close_devices();

  ReconnectingPort& port_;
  Runtime& runtime_;
  Listener& listener_;
  const SteadyClock& clock_;
  bool open_ = false;
};
