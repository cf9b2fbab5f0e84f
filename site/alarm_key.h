// The key an alarm is kept under by the history and the exports: its
// identifier, with the second identifier after a "/" when it differs.
#pragma once

#include <string>

#include "host/alarm_report.h"

std::string alarm_key(const AlarmReport& report);
