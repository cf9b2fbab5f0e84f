// One control command through the plug-in's DeviceIoControl and the wait
// for its answer: the exchange behind `ravo36k control` and the commands
// received over MQTT.
#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <string>

#include "host/runtime.h"
#include "site/control_request.h"

struct ControlOutcome {
  enum class Kind { accepted, rejected, no_answer, malformed, not_sent, interrupted };
  Kind kind = Kind::no_answer;
  int rtn = -1;            // of the answer taken, -1 when unknown
  std::string rtn_text;    // "RTN 00H (normal)", "RTN unknown"
  double seconds = 0;      // from the send to the answer, or to giving up
  std::string rejections;  // "; frames received but rejected: ..." or empty
};

// Sends `request` through device `device` of the runtime, calls `sent`
// once the command is on the line, then turns the runtime without polling
// until the answer is taken, the device stops waiting (time-out) or `*stop`
// becomes non-zero.
ControlOutcome exchange_control(Runtime& runtime, std::size_t device, const ControlRequest& request,
                                const volatile std::sig_atomic_t* stop = nullptr,
                                const std::function<void()>& sent = {});
