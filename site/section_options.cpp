/*
 * Builds the problem texts shared by the section parser's rows and checks its whole numbers, where
 * an empty text means the value is good.
 */
#include "site/section_options.h"

#include <json/writer.h>

#include <cmath>

#include "host/known_keys.h"

std::string shown_value(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["precision"] = 10;
  std::string text = Json::writeString(b, v);
  // 37 characters and three dots make the limit of 40.
  return text.size() > 40 ? text.substr(0, 37) + "..." : text;
}

std::string whole_number_problem(const Json::Value& v, int64_t low, int64_t high, int64_t& out) {
  if (v.isIntegral() && !v.isBool()) {
    // isInt64 first: a whole number beyond 64 bits would throw on conversion.
    if (v.isInt64() && v.asInt64() >= low && v.asInt64() <= high) {
      out = v.asInt64();
      return std::string();
    }
  } else if (v.isDouble()) {  // 60.0 is 60; NaN fails every comparison
    const double d = v.asDouble();
    // The range test comes before the cast, since converting a double too large for int64_t is
    // undefined. 60.5 fails the floor comparison.
    if (d >= static_cast<double>(low) && d <= static_cast<double>(high) && d == std::floor(d)) {
      out = static_cast<int64_t>(d);
      return std::string();
    }
  }
  // out keeps its earlier value on this path.
  return "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
         ", not " + shown_value(v);
}

std::string unknown_member_problem(const std::string& key, const std::vector<std::string>& known) {
  const std::string near = nearest_key(key, known);
  // With no near key, the text lists the known ones instead.
  if (!near.empty())
    return "unknown member " + shown_value(Json::Value(key)) + " (did you mean \"" + near + "\"?)";
  std::string list;
  for (const auto& k : known) list += (list.empty() ? "" : ", ") + k;
  return "unknown member " + shown_value(Json::Value(key)) + " (known: " + list + ")";
}
