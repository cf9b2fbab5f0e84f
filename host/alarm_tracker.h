// Turns per-cycle alarm conditions into start and end events.
#pragma once

#include <map>
#include <string>

#include "host/alarm_report.h"
#include "host/sitehost_api.h"

class SITEHOST_API AlarmTracker {
 public:
  // True with `event` filled when the report starts or ends an alarm.
  bool update(const AlarmReport& report, AlarmEvent& event);
  bool active(const std::string& id1, const std::string& id2) const;

 private:
  std::map<std::string, bool> active_;
};
