/*
 * Turns one entry of the frame-layer settings table plus a JSON configuration into a usable
 * number, a displayable range or an error text. The lenient and strict paths share one reader, so
 * a value that start-up checks accept is exactly one the frame layer will use.
 */
#include "host/frame_settings.h"

#include <optional>

#include "host/json_text.h"

namespace {

// A non-negative whole number given as a JSON number or as decimal text.
std::optional<unsigned long> whole_number(const Json::Value& v) {
  if (v.isUInt()) return v.asUInt();
  if (!v.isString()) return std::nullopt;
  const std::string s = v.asString();
  // Nine digits is at most 999999999, which fits a 32-bit unsigned long, so stoul cannot throw
  // here; signs, spaces and points are refused.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoul(s);
}

}  // namespace

bool read_frame_setting(const Json::Value& config, const FrameSetting& s, unsigned& out) {
  const Json::Value* v = json_member(config, s.key);
  if (v == nullptr) return false;
  const auto n = whole_number(*v);
  if (!n || *n < s.min || *n > s.max) return false;
  out = static_cast<unsigned>(*n);
  return true;
}

unsigned frame_setting_value(const Json::Value& config, const FrameSetting& s) {
  unsigned v = s.default_value;
  // The result can be ignored because a refused value leaves v untouched: byte_timeout_ms of 30 is
  // below 50, so 500 stays.
  read_frame_setting(config, s, v);
  return v;
}

std::string frame_setting_range(const FrameSetting& s) {
  std::string range = std::to_string(s.min) + "-" + std::to_string(s.max);
  if (*s.unit != '\0') range += std::string(" ") + s.unit;
  return range;
}

std::string frame_setting_problem(const Json::Value& config, const FrameSetting& s) {
  const Json::Value* v = json_member(config, s.key);
  unsigned ignored = 0;
  if (v == nullptr || read_frame_setting(config, s, ignored)) return std::string();
  std::string range = "from " + std::to_string(s.min) + " to " + std::to_string(s.max);
  if (*s.unit != '\0') range += std::string(" ") + s.unit;
  return std::string("\"") + s.key + "\" must be a whole number " + range + ", got " +
         json_excerpt(*v);
}
