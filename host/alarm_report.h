// One alarm condition as the device reported it, and the start or end the
// host derives from the stream of reports.
#pragma once

#include <string>

struct AlarmReport {
  int level = 0;
  std::string id1;
  std::string id2;
  std::string value_text;
  std::string alarm_text;
  bool condition = false;
  unsigned short number = 0;
};

struct AlarmEvent {
  bool start = false;  // false: the alarm ended
  AlarmReport report;
};
