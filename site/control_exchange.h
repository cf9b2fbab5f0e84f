// One control command through the plug-in's DeviceIoControl and the wait
// for its answer: the exchange behind `ravo36k control` and the commands
// received over MQTT, both submitted to the runtime as jobs.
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

ControlJob control_job(const ControlRequest& request);
// What the runtime's result of a command means to the one who sent it.
ControlOutcome control_outcome(const ControlResult& result);

// Submits `request` for device `device`, calls `sent` once the command is
// on the line, and runs the runtime without polling until the command is
// done or `*stop` becomes non-zero (then the runtime is not to be run again).
ControlOutcome exchange_control(Runtime& runtime, std::size_t device, const ControlRequest& request,
                                const volatile std::sig_atomic_t* stop = nullptr,
                                const std::function<void()>& sent = {});
