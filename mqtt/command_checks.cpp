/*
 * Screens a command before it is sent: a voltage setting against its signal's range, a clock
 * setting against the host's time. A refusal carries a text and the two limits. What cannot be
 * judged here, such as an unlisted signal or malformed text, passes, so true does not mean well
 * formed.
 */
#include "mqtt/command_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

std::map<std::string, ValueRange> default_set_ranges() {
  return {{"006201", {42.0, 58.0}}, {"006202", {42.0, 58.0}}};
}

namespace {

std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  // One decimal is kept only if it reads back as the same double: 42.0 stays, while 42.25 would
  // print as 42.2 and so gets up to nine significant digits.
  if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// "YYYY-MM-DD HH:MM:SS" (or T between) as local time; false when it is not of that form.
bool local_time(const std::string& t, std::time_t& out) {
  if (t.size() != 19) return false;
  const char* form = "dddd-dd-dd dd:dd:dd";
  for (std::size_t i = 0; i < 19; ++i) {
    const char c = t[i];
    const bool ok =
        form[i] == 'd' ? c >= '0' && c <= '9' : (i == 10 ? c == ' ' || c == 'T' : c == form[i]);
    if (!ok) return false;
  }
  std::tm tm{};
  // atoi stops at each separator, so the fields are read in place.
  tm.tm_year = std::atoi(t.c_str()) - 1900;
  tm.tm_mon = std::atoi(t.c_str() + 5) - 1;
  tm.tm_mday = std::atoi(t.c_str() + 8);
  tm.tm_hour = std::atoi(t.c_str() + 11);
  tm.tm_min = std::atoi(t.c_str() + 14);
  tm.tm_sec = std::atoi(t.c_str() + 17);
  // Lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  out = std::mktime(&tm);
  return true;
}

std::string time_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

std::string range_text(const ValueRange& r) {
  return number_text(r.min) + "-" + number_text(r.max) + " V";
}

bool plausible_command(const MqttCommand& c, const std::map<std::string, ValueRange>& ranges,
                       long time_window_s, std::time_t now, MqttControlAnswer& refusal) {
  // Filled in before any check, so its contents mean something only when false is returned.
  refusal = MqttControlAnswer{};
  refusal.status = "refused";
  if (c.kind == MqttCommandKind::set_dc) {
    const auto it = ranges.find(c.signal_id);
    if (it == ranges.end()) return true;
    char* end = nullptr;
    const double v = std::strtod(c.value.c_str(), &end);
    // strtod reads empty text as 0 with nothing left over, hence the separate test for it.
    if (c.value.empty() || !end || *end != '\0') return true;
    // Both limits are allowed: with 42 to 58, 58 passes and 58.1 is refused, as are the nan and
    // inf that strtod accepts.
    if (std::isfinite(v) && v >= it->second.min && v <= it->second.max) return true;
    refusal.detail = "value " + c.value + " is outside " + range_text(it->second) + " taken for " +
                     c.signal_id + "; nothing was sent";
    refusal.range.append(it->second.min);
    refusal.range.append(it->second.max);
    return false;
  }
  if (c.kind == MqttCommandKind::set_time && !c.time.empty() && !c.force) {
    std::time_t t = 0;
    if (!local_time(c.time, t)) return true;
    // A time mktime cannot represent (-1) is refused; the window includes its ends on both sides
    // of now.
    if (t != static_cast<std::time_t>(-1) && std::labs(static_cast<long>(t - now)) <= time_window_s)
      return true;
    const std::string from = time_text(now - time_window_s), to = time_text(now + time_window_s);
    refusal.detail = "time " + c.time + " is outside " + from + " to " + to +
                     " (the host's clock, within " + std::to_string(time_window_s) +
                     " s); add \"force\": true to set it anyway; nothing was sent";
    refusal.range.append(from);
    refusal.range.append(to);
    return false;
  }
  return true;
}
