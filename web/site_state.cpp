/*
 * Holds the live picture of the site behind one mutex: writers change it device by device, and
 * readers take whole copies. A device is addressed by its position in the order of add_device, so
 * devices must be added before their updates and alarms arrive. An alarm is kept twice, in the
 * device's active map and as a span in the site's list, and both are matched by alarm_key.
 */
#include "web/site_state.h"

#include <utility>

std::string alarm_key(const AlarmReport& report) {
  // Identifiers "7" and "9" give "7/9"; "7" with an empty or equal second one gives "7".
  return report.id2.empty() || report.id2 == report.id1 ? report.id1
                                                        : report.id1 + "/" + report.id2;
}

bool communication_alarm(const DeviceView& d, double now, ActiveAlarm& out) {
  const Health h = d.health(now);
  if (h == Health::ok) return false;
  out.report = AlarmReport{};
  out.report.level = 1;
  out.report.id1 = out.report.id2 = LINK_ALARM_ID;
  out.report.alarm_text = std::string("communication failure: ") + health_name(h);
  switch (h) {
    case Health::link_down:
      // Falls back to the last cycle when the moment of loss was not recorded.
      out.since = d.link_down_at > 0 ? d.link_down_at : d.last_cycle;
      break;
    case Health::stale:
      out.since = d.last_cycle + STALE_AFTER_SECONDS;
      break;
    default:
      out.since = d.watched_since;
  }
  return true;
}

void set_link(DeviceView& d, bool up, double at) {
  if (up)
    d.link_down_at = 0;
  else if (d.link_up || d.link_down_at <= 0)
    d.link_down_at = at;
  d.link_up = up;
}

SiteState::SiteState(std::string site, std::string history_file) {
  site_.site = std::move(site);
  site_.history_file = std::move(history_file);
}

void SiteState::add_device(const DeviceView& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  site_.devices.push_back(device);
}

void SiteState::history_changed(bool writing, uint64_t stored, uint64_t lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  site_.history_writing = writing;
  // Totals for the run, not increments: they replace the old figures.
  site_.history_stored = stored;
  site_.history_lost = lost;
}

void SiteState::mqtt_refused_changed(const std::map<std::string, uint64_t>& refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  site_.mqtt = true;
  site_.mqtt_refused = refused;
}

void SiteState::alarm_started(std::size_t device, const AlarmReport& report, double at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device >= site_.devices.size()) return;
  site_.devices[device].alarms[alarm_key(report)] = {report, at};
  // The list is bounded by dropping the oldest span, even one still open; its alarm stays in the
  // active map.
  if (site_.spans.size() >= MAX_SPANS) site_.spans.erase(site_.spans.begin());
  site_.spans.push_back({device, report, at, 0});
}

void SiteState::alarm_ended(std::size_t device, const AlarmReport& report, double at) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device >= site_.devices.size()) return;
  const std::string key = alarm_key(report);
  site_.devices[device].alarms.erase(key);
  // Searched from the newest, as an alarm that came and went before has older spans under the same
  // key. If the span was dropped, nothing is closed.
  for (auto it = site_.spans.rbegin(); it != site_.spans.rend(); ++it)
    if (it->device == device && it->end == 0 && alarm_key(it->report) == key) {
      it->end = at;
      break;
    }
}

SiteSnapshot SiteState::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is complete before the lock is released. Only the device facts behind the shared
  // pointer are shared, and they are const.
  return site_;
}

std::string SiteState::site_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return site_.site;
}

std::string SiteState::device_name(std::size_t device) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device < site_.devices.size() ? site_.devices[device].site->name : std::string();
}
