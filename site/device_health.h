// A device's health: the one answer every view gives (the page, /api/state,
// /metrics, the log) to "can its values be trusted now?".
#pragma once

#include <string>

// The plug-in refuses values older than this; every view follows it.
constexpr double STALE_AFTER_SECONDS = 60.0;

enum class Health {
  ok,              // cycles complete and the newest is within the window
  link_down,       // three time-outs in a row: the device does not answer
  stale,           // no completed cycle within the window
  never_answered,  // no cycle has completed since the start
};

// "ok", "link down", "stale", "never answered".
const char* health_name(Health h);

// `last_cycle` is the Unix time of the newest completed cycle, 0 for none;
// `now` the Unix time to judge at. A device that never completed a cycle is
// "never answered" whatever its link says; a lost link is reported as such
// before its data goes stale.
Health device_health(bool link_up, double last_cycle, double now);
