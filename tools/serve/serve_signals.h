// What the service does with the signals that do not stop it: SIGHUP
// reopens the driver log (after a log rotation), SIGUSR1 writes the status
// line, SIGUSR2 is ignored with a line saying so. Each gets one log line, so
// that a signal sent by mistake is seen.
#pragma once

#include <string>

#include "site/driver_output.h"
#include "tools/serve/serve_log.h"

// Acts on the flags the signals raised since the last call, and clears them.
void answer_service_signals(ServeLog& log, DriverOutput& output, const std::string& status);
