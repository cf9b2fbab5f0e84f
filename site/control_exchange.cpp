/*
 * Runs one control command through the runtime as a job and turns the result into an outcome for
 * the sender. exchange_control subscribes a SentWatch, submits the job and runs the runtime until
 * the completion callback sets `done`; control_outcome then reads the result. Which RTN came back
 * is worked out by comparing the line counters from before and after the exchange.
 */
#include "site/control_exchange.h"

#include <chrono>
#include <cstdint>

#include "site/line_faults.h"
#include "site/rtn_text.h"

namespace {

// The RTN whose count moved since `before`: the answer just taken.
int answered_rtn(const LineCounters& before, const LineCounters& after) {
  // If the count of RTN 4 goes from 2 to 3 and the others stay, the result is 4. If several counts
  // moved, the lowest RTN wins.
  for (std::size_t v = 0; v < after.rtn.size(); ++v)
    if (after.rtn[v] != before.rtn[v]) return static_cast<int>(v);
  return -1;
}

// The frames received but rejected while the answer was awaited.
std::string rejections_text(const LineCounters& before, const LineCounters& after) {
  LineCounters since;
  // The difference leaves out what was already counted in `before`.
  for (const RejectionKind& k : LINE_REJECTIONS) since.*k.field = after.*k.field - before.*k.field;
  const std::string kinds = rejected_kinds(since);
  return kinds.empty() ? "" : "; frames received but rejected: " + kinds;
}

// Calls `sent` at the first bytes written for one device.
class SentWatch : public RuntimeListener {
 public:
  SentWatch(std::size_t device, const std::function<void()>& sent) : device_(device), sent_(sent) {}
  void cycle_completed(const CycleReport&) override {}
  void line_bytes(std::size_t device, bool sent, const unsigned char*, std::size_t) override {
    if (!sent || device != device_ || seen_) return;
    // Set before the call, so that further bytes for the device do not report the command again.
    seen_ = true;
    if (sent_) sent_();
  }

 private:
  std::size_t device_;
  // Held by reference, so the function must outlive the watch.
  const std::function<void()>& sent_;
  bool seen_ = false;
};

}  // namespace

ControlJob control_job(const ControlRequest& request) {
  ControlJob job;
  job.code = request.code;
  job.bytes.assign(request.bytes.begin(), request.bytes.end());
  return job;
}

ControlOutcome control_outcome(const ControlResult& r) {
  ControlOutcome o;
  switch (r.status) {
    case ControlResult::Status::refused:
      o.kind = ControlOutcome::Kind::malformed;
      return o;
    case ControlResult::Status::not_sent:
      o.kind = ControlOutcome::Kind::not_sent;
      return o;
    case ControlResult::Status::no_answer:
      o.kind = ControlOutcome::Kind::no_answer;
      o.seconds = std::chrono::duration<double>(r.took).count();
      o.rejections = rejections_text(r.before, r.after);
      return o;
    case ControlResult::Status::answered:
      break;
  }
  o.seconds = std::chrono::duration<double>(r.took).count();
  o.rtn = answered_rtn(r.before, r.after);
  o.rtn_text = o.rtn < 0 ? "RTN unknown"
                         : "RTN " + hex_h(static_cast<unsigned>(o.rtn)) + " (" +
                               rtn_meaning(static_cast<uint8_t>(o.rtn)) + ")";
  // An unknown RTN is -1 here and so counts as rejected.
  o.kind = o.rtn == 0 ? ControlOutcome::Kind::accepted : ControlOutcome::Kind::rejected;
  return o;
}

ControlOutcome exchange_control(Runtime& runtime, std::size_t index, const ControlRequest& request,
                                const volatile std::sig_atomic_t* stop,
                                const std::function<void()>& sent) {
  SentWatch watch(index, sent);
  runtime.subscribe(watch);
  bool done = false;
  ControlResult result;
  // The callback writes to this function's locals by reference, so a job still pending after a
  // stop must not complete once the function has returned.
  runtime.submit(index, control_job(request), [&](const ControlResult& r) {
    result = r;
    done = true;
  });
  RunLimits limits;
  limits.until = [&] { return done; };
  limits.offer = false;
  const RunEnd end = runtime.run(limits, stop);
  runtime.unsubscribe(watch);
  // A result that arrived before the run stopped is still reported as such.
  if (end == RunEnd::stopped && !done) {
    ControlOutcome o;
    o.kind = ControlOutcome::Kind::interrupted;
    return o;
  }
  return control_outcome(result);
}
