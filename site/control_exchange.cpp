#include "site/control_exchange.h"

#include <chrono>
#include <cstdint>

#include "site/line_faults.h"
#include "site/rtn_text.h"

namespace {

// The RTN whose count moved since `before`: the answer just taken.
int answered_rtn(const LineCounters& before, const LineCounters& after) {
  for (std::size_t v = 0; v < after.rtn.size(); ++v)
    if (after.rtn[v] != before.rtn[v]) return static_cast<int>(v);
  return -1;
}

// The frames received but rejected while the answer was awaited.
std::string rejections_text(const LineCounters& before, const LineCounters& after) {
  LineCounters since;
  for (const RejectionKind& k : LINE_REJECTIONS) since.*k.field = after.*k.field - before.*k.field;
  const std::string kinds = rejected_kinds(since);
  return kinds.empty() ? "" : "; frames received but rejected: " + kinds;
}

}  // namespace

ControlOutcome exchange_control(Runtime& runtime, std::size_t index, const ControlRequest& request,
                                const volatile std::sig_atomic_t* stop,
                                const std::function<void()>& sent) {
  QMTSPDevice& device = runtime.device(index);
  const LineCounters before = device.counters();
  ControlOutcome o;
  int len = 0;
  int32_t result = 0;
  if (device.DeviceIoControl(request.code, request.bytes.data(),
                             static_cast<int>(request.bytes.size()), &result, sizeof result,
                             len) != 0) {
    o.kind = ControlOutcome::Kind::malformed;
    return o;
  }
  if (device.counters().frames_sent == before.frames_sent) {
    o.kind = ControlOutcome::Kind::not_sent;
    return o;
  }
  if (sent) sent();
  const auto start = std::chrono::steady_clock::now();
  bool answered = false;
  while (!answered && device.awaiting_answer()) {
    if (stop && *stop) {
      o.kind = ControlOutcome::Kind::interrupted;
      return o;
    }
    runtime.step_without_polling(10);
    len = 0;
    device.DeviceIoControl(0, nullptr, 0, &result, sizeof result, len);
    answered = len == sizeof result && result == 1;
  }
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const LineCounters after = device.counters();
  if (!answered) {
    o.kind = ControlOutcome::Kind::no_answer;
    o.rejections = rejections_text(before, after);
    return o;
  }
  o.rtn = answered_rtn(before, after);
  o.rtn_text = o.rtn < 0 ? "RTN unknown"
                         : "RTN " + hex_h(static_cast<unsigned>(o.rtn)) + " (" +
                               rtn_meaning(static_cast<uint8_t>(o.rtn)) + ")";
  o.kind = o.rtn == 0 ? ControlOutcome::Kind::accepted : ControlOutcome::Kind::rejected;
  return o;
}
