/*
 * Builds one text key per alarm: 12 and 7 give "12/7".
 */
#include "site/alarm_key.h"

std::string alarm_key(const AlarmReport& report) {
  return report.id2.empty() || report.id2 == report.id1 ? report.id1
                                                        : report.id1 + "/" + report.id2;
}
