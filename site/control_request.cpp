/*
 * Checks the arguments of the three control commands and packs them into request buffers. Each
 * builder validates first and throws ToolError with a one-line reason, so a ControlRequest is
 * returned only for accepted input. The buffer format differs by command: seven binary bytes for
 * the time, one line of JSON for a parameter, the bare identifier for a remote control.
 */
#include "site/control_request.h"

#include <json/value.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "signals/control_commands.h"
#include "site/json_out.h"
#include "site/tool_error.h"

namespace {

std::string listed(const std::vector<std::string_view>& ids) {
  std::string s;
  for (std::string_view id : ids) s += (s.empty() ? "" : ", ") + std::string(id);
  return s;
}

// An identifier as typed, quoted, with bytes that do not print as \xNN: a
// trailing blank or a zero byte is what makes it unknown.
std::string quoted(const std::string& id) {
  std::string s = "\"";
  // Unsigned matters: a negative char would be widened by %02X to eight hex digits instead of two.
  for (unsigned char c : id) {
    // Quotes and backslashes are escaped too, so the closing quote and the \xNN forms stay
    // unambiguous.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  return s + "\"";
}

// 2000 and 2024 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, as it indexes the table; parse_time tests that before it calls here.
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Digits only, at the given places: "YYYY-MM-DD HH:MM:SS".
bool parse_time(const std::string& t, int v[6]) {
  if (t.size() != 19) return false;
  const char* form = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = t[i];
    // Position 10 is the gap between date and time and takes a blank or a T; the other separators
    // must match exactly.
    if (form[i] == 'd' ? (c < '0' || c > '9') : (i == 10 ? c != ' ' && c != 'T' : c != form[i]))
      return false;
  }
  const int at[6] = {0, 5, 8, 11, 14, 17};
  // atoi stops at the separator after each field, so "2026-12-18" yields 2026, 12 and 18 from
  // offsets 0, 5 and 8.
  for (int k = 0; k < 6; ++k) v[k] = std::atoi(t.c_str() + at[k]);
  // Fields made of digits cannot be negative, so hours, minutes and seconds need just an upper
  // limit.
  return v[1] >= 1 && v[1] <= 12 && v[2] >= 1 && v[2] <= days_in(v[0], v[1]) && v[3] <= 23 &&
         v[4] <= 59 && v[5] <= 59;
}

std::string time_text(const int v[6]) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4],
                v[5]);
  return buf;
}

}  // namespace

ControlRequest settime_request(const std::string& time) {
  int v[6];
  if (time.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, and may give second 60 for a leap
    // second, which is sent as 59.
    const int local[6] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                          tm.tm_hour,        tm.tm_min,     tm.tm_sec > 59 ? 59 : tm.tm_sec};
    std::copy(local, local + 6, v);
  } else if (!parse_time(time, v)) {
    throw ToolError("time " + time + ": not a date and time of the form YYYY-MM-DD HH:MM:SS");
  }
  ControlRequest r;
  r.code = signals::CTRL_SET_TIME;
  r.cid1 = signals::CID1_RECTIFIER;
  r.cid2 = signals::CID2_SET_TIME;
  // The year goes high byte first: 2026 is 07EA in hex, giving 07 and EA.
  r.bytes = {static_cast<char>(v[0] >> 8), static_cast<char>(v[0] & 0xFF), static_cast<char>(v[1]),
             static_cast<char>(v[2]),      static_cast<char>(v[3]),        static_cast<char>(v[4]),
             static_cast<char>(v[5])};
  r.what = "set time " + time_text(v);
  return r;
}

ControlRequest setdc_request(const std::string& signal_id, const std::string& value) {
  bool known = false;
  for (std::string_view id : signals::parameter_signal_ids()) known = known || id == signal_id;
  if (!known)
    throw ToolError("unknown signal identifier " + quoted(signal_id) + "; the driver sets " +
                    listed(signals::parameter_signal_ids()));
  char* end = nullptr;
  const double d = std::strtod(value.c_str(), &end);
  // strtod also takes hexadecimal, "nan" and "inf"; their letters x, p and n are refused here,
  // while the e of an exponent passes.
  const bool number =
      !value.empty() && end && *end == '\0' && value.find_first_of("xXpPnN") == std::string::npos;
  // The value must fit a float as well: 1e39 is finite as a double but not as a float.
  if (!number || !std::isfinite(d) || !std::isfinite(static_cast<float>(d)))
    throw ToolError("value " + value + ": expected a decimal number, e.g. 53.5");
  Json::Value request(Json::objectValue);
  request["signal_id"] = signal_id;
  // The text goes out as typed; the parsed number serves the check alone.
  request["SetValue"] = value;
  ControlRequest r;
  r.code = signals::CTRL_SET_PARAMETER;
  r.cid1 = signals::CID1_DC;
  r.cid2 = signals::CID2_SET_PARAMETER;
  r.bytes = one_line_json(request);
  r.what = "set " + signal_id + " to " + value;
  return r;
}

ControlRequest remote_request(const std::string& control_id) {
  // The encoding is used just as a test of the identifier; the buffer carries the identifier
  // itself.
  if (!signals::encode_remote_control(control_id))
    throw ToolError("unknown control identifier " + quoted(control_id) + "; the driver knows " +
                    listed(signals::remote_control_ids()));
  ControlRequest r;
  r.code = signals::CTRL_REMOTE;
  r.cid1 = signals::CID1_RECTIFIER;
  r.cid2 = signals::CID2_REMOTE;
  r.bytes = control_id;
  r.what = "remote control " + control_id;
  return r;
}
