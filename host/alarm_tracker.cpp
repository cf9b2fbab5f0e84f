/*
 * Remembers the last condition per id pair and reports only its changes.
 */
#include "host/alarm_tracker.h"

namespace {
std::string key_of(const std::string& id1, const std::string& id2) { return id1 + '\x1f' + id2; }
}  // namespace

bool AlarmTracker::update(const AlarmReport& report, AlarmEvent& event) {
  // A new pair starts as false, so a first report without the condition yields no event.
  bool& was = active_[key_of(report.id1, report.id2)];
  if (was == report.condition) return false;
  was = report.condition;
  event.start = report.condition;
  event.report = report;
  return true;
}

bool AlarmTracker::active(const std::string& id1, const std::string& id2) const {
  // find() keeps a query from adding an entry.
  auto it = active_.find(key_of(id1, id2));
  return it != active_.end() && it->second;
}
