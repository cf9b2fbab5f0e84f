// Plausible commands only: a value set over MQTT must lie within the range
// configured for its signal, and a time within a window around the host's
// clock, before anything goes to the line.
#pragma once

#include <ctime>
#include <map>
#include <string>

#include "mqtt/commands.h"

struct ValueRange {
  double min = 0;
  double max = 0;
};

// The DC voltages a 48 V plant floats and equalises at: 42.0-58.0 V for
// each settable signal.
std::map<std::string, ValueRange> default_set_ranges();

// "42.0-58.0 V"
std::string range_text(const ValueRange& r);

// True when `command` may go on; else false with `refusal` filled (status
// "refused", the detail and the range). A value or time that does not read
// as one is left to the command's own checks, which call it malformed.
bool plausible_command(const MqttCommand& command, const std::map<std::string, ValueRange>& ranges,
                       long time_window_s, std::time_t now, MqttControlAnswer& refusal);
