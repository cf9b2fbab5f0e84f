/*
 * Feeds the runtime's callbacks into the shared SiteState. A completed cycle refreshes the
 * device's view, then records its alarm events, then adds one observation to the cycle-time
 * histogram. Device values and the clock are read before the update callback runs, so the callback
 * needs neither. A link change touches just the link, and a restored record just the record and
 * its flag.
 */
#include "web/web_export.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// A key the device refuses is an answer too: the exception's text is kept as the refusal, so one
// missing value does not stop the rest of the cycle's update.
SignalValue lookup(const QMTSPDevice& device, const char* key) {
  SignalValue v;
  try {
    v.value = device.Get_Value(0, key);
    v.ok = true;
  } catch (const std::exception& e) {
    v.refusal = e.what();
  }
  return v;
}

// Cycle times of a 9600 bit/s line: a steady cycle takes 0.5-3 s.
const prometheus::Histogram::BucketBoundaries CYCLE_BUCKETS = {0.25, 0.5, 0.75, 1,  1.5,
                                                               2,    3,   5,    10, 30};

}  // namespace

double unix_now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Registering the histogram dereferences registry_, so that member must stay declared before
// cycle_seconds_.
WebExport::WebExport(SiteState& state, std::function<double()> now)
    : state_(state),
      now_(now ? std::move(now) : unix_now),
      registry_(std::make_shared<prometheus::Registry>()),
      cycle_seconds_(&prometheus::BuildHistogram()
                          .Name("ravo36k_cycle_duration_seconds")
                          .Help("Time from a cycle's first command to its completion")
                          .Register(*registry_)) {}

void WebExport::cycle_completed(const CycleReport& r) {
  const double at = now_();
  const SignalValue out_v = lookup(*r.object, "out_v");
  const SignalValue ac = lookup(*r.object, "ac");
  state_.update(r.device, [&](DeviceView& d) {
    // The copy needs exactly the view's size. A record of another size leaves the earlier one in
    // place, while the fields below still update.
    if (r.record.size() == sizeof d.record) {
      std::memcpy(&d.record, r.record.data(), sizeof d.record);
      d.have_record = true;
    }
    d.cycle = r.cycle;
    d.last_cycle = at;
    d.cycle_seconds = static_cast<double>(r.counters.last_cycle_ms) / 1000.0;
    d.out_v = out_v;
    d.ac = ac;
    d.counters = r.counters;
    // Only the last change counts: down then up within one cycle is passed on as up.
    if (!r.link_changes.empty()) set_link(d, r.link_changes.back(), at);
  });
  for (const AlarmEvent& e : r.events) {
    if (e.start)
      state_.alarm_started(r.device, e.report, at);
    else
      state_.alarm_ended(r.device, e.report, at);
  }
  // Add returns the existing histogram for labels it already knows, so a device keeps one series.
  // A cycle of 1500 ms is observed as 1.5.
  cycle_seconds_
      ->Add({{"site", state_.site_name()}, {"device", state_.device_name(r.device)}}, CYCLE_BUCKETS)
      .Observe(static_cast<double>(r.counters.last_cycle_ms) / 1000.0);
}

void WebExport::link_changed(std::size_t device, bool up) {
  const double at = now_();
  state_.update(device, [&](DeviceView& d) { set_link(d, up, at); });
}

// A record handed back from the history is shown, but never as current.
void WebExport::restored(const CycleReport& r) {
  // The cycle number and last_cycle stay untouched, so a restored record does not pass for a
  // completed cycle.
  state_.update(r.device, [&](DeviceView& d) {
    if (r.record.size() != sizeof d.record) return;
    std::memcpy(&d.record, r.record.data(), sizeof d.record);
    d.have_record = true;
  });
}
