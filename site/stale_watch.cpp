/*
 * Keeps the time of each device's last completed cycle and decides when a stale report is due.
 * add_device() and completed() restart that time; check() compares it with the window, asks the
 * device and records the report, which completed() later reads to tell whether the recovery is
 * news.
 */
#include "site/stale_watch.h"

#include <stdexcept>

namespace {

uint64_t whole_seconds(std::chrono::steady_clock::duration d) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

StaleWatch::StaleWatch(const SteadyClock& clock) : clock_(clock) {}

void StaleWatch::add_device() {
  Device d;
  d.last = clock_.now();
  devices_.push_back(d);
}

bool StaleWatch::completed(std::size_t device, StaleNotice& notice) {
  Device& d = devices_.at(device);
  const time_point now = clock_.now();
  const bool was_reported = d.reported;
  notice = StaleNotice{};
  notice.stale = false;
  notice.ever = d.ever;
  // Taken before d is reset, or the gap would be lost. The notice is filled in even when the
  // result is false.
  notice.seconds = whole_seconds(now - d.last);
  d = Device{};
  d.last = now;
  d.ever = true;
  return was_reported;
}

bool StaleWatch::check(std::size_t device, const QMTSPDevice& object, StaleNotice& notice) {
  Device& d = devices_.at(device);
  const time_point now = clock_.now();
  // The comparison is not rounded: at 60.5 s the device is already asked, though it may still
  // answer until 61 s.
  if (now - d.last <= WINDOW) return false;
  // After a report at 61 s the next one is due at 121 s.
  if (d.reported && now - d.reported_at < WINDOW) return false;
  // The driver counts whole seconds of its own clock: until it refuses, ask
  // again once a second, not on every turn.
  if (d.asked && now - d.asked_at < std::chrono::seconds(1)) return false;
  try {
    // The value is not used; what counts is whether the call throws.
    object.Get_Value(0, "out_v");
    d.asked = true;
    d.asked_at = now;
    return false;
  } catch (const std::exception& e) {
    notice = StaleNotice{};
    notice.ever = d.ever;
    notice.seconds = whole_seconds(now - d.last);
    notice.refusal = e.what();
  }
  d.reported = true;
  d.reported_at = now;
  d.asked = false;
  return true;
}

std::string stale_text(const StaleNotice& n) {
  if (!n.stale) return "a cycle completed again after " + std::to_string(n.seconds) + " s";
  return std::string("no cycle completed ") + (n.ever ? "for " : "in ") +
         std::to_string(n.seconds) + (n.ever ? " s" : " s since the start") +
         "; Get_Value refuses: " + n.refusal;
}
