// The request bytes `ravo36k control` hands to the plug-in's DeviceIoControl,
// built and checked before anything is opened or sent: a bad time, value or
// identifier is refused in one line.
#pragma once

#include <cstdint>
#include <string>

struct ControlRequest {
  int code = 0;       // 300 set time, 310 DC parameter, 320 remote control
  std::string bytes;  // the request buffer
  std::string what;   // for the report, e.g. "set time 2026-12-18 10:01:08"
  uint8_t cid1 = 0;   // the command the plug-in sends
  uint8_t cid2 = 0;
};

// TIME "YYYY-MM-DD HH:MM:SS" (or with T between date and time); empty: the
// local time now. Seven bytes: year high, year low, month, day, hour,
// minute, second. Throws ToolError.
ControlRequest settime_request(const std::string& time);
// {"signal_id": SIGNAL_ID, "SetValue": VALUE} for a signal the plug-in sets
// and a finite decimal value. Throws ToolError.
ControlRequest setdc_request(const std::string& signal_id, const std::string& value);
// A control identifier of the plug-in's table. Throws ToolError.
ControlRequest remote_request(const std::string& control_id);
